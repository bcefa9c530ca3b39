#pragma once

// What the end-to-end tests need to drive the built executables: a directory to run them in, a
// command run to its end, a server child whose output is read line by line, and raw HTTP requests
// on new connections. This binary doesn't link the framework, so it stays on POSIX calls.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

// An application key for the servers whose routes use sessions and encrypted cookies.
inline constexpr const char* kAppKey = "APP_KEY=base64:Dy3xgP+wT/tHlshWLcE7fw1bu5wg67qRRw2m7fKoJ/U=";

// A directory to run an executable in, removed afterwards. It holds the journal's root view, as a
// deployed journal does: the pages of the `web` group, error pages among them, are rendered in it.
struct Workdir {
    fs::path path;
    Workdir() {
        std::string tmpl = (fs::temp_directory_path() / "journal-e2e-XXXXXX").string();
        path = mkdtemp(tmpl.data());
        fs::create_directories(path / "resources/views");
        fs::copy_file(fs::path(SOURCE_DIR) / "resources/views/app.html", path / "resources/views/app.html");
    }
    ~Workdir() { fs::remove_all(path); }
};

struct Outcome {
    int exit_code;
    std::string output;
};

// Runs `executable` with `args` in `dir` under a clean environment plus `env`; standard error
// joins the output.
inline Outcome run(const fs::path& dir, const std::string& executable, const std::string& args,
                   const std::string& env = {}) {
    std::string command = "cd '" + dir.string() + "' && env -i PATH=/usr/bin:/bin " + env + " '" + executable +
                          "' " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Whether the run's output contains `text`.
inline bool has(const Outcome& run, const std::string& text) { return run.output.find(text) != std::string::npos; }

// A long-running command (by default `serve --port 0`) as a child whose standard output and
// error go into one pipe. A thread of its own reads the pipe to its end whatever the test reads,
// so a child that writes much (a sanitizer's report) never blocks on a full pipe; when the test
// has failed, what the child wrote is shown. A child still running at the end is killed.
class Server {
public:
    pid_t pid = -1;

    explicit Server(const fs::path& dir, std::vector<std::string> env = {},
                    const char* executable = JOURNAL_EXECUTABLE,
                    std::vector<std::string> args = {"serve", "--port", "0"})
        : executable_(executable) {
        env.insert(env.begin(), "PATH=/usr/bin:/bin");
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        // Built before the fork: the child of a threaded process must not allocate.
        std::vector<char*> argv{const_cast<char*>(executable)};
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], STDERR_FILENO);
            ::dup2(fds[1], STDOUT_FILENO);
            if (::chdir(dir.c_str()) != 0) ::_exit(127);
            ::execve(executable, argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid < 0) {
            ::close(fds[0]);
            return;
        }
        reader_ = std::thread([this, fd = fds[0]] { drain(fd); });
    }

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    ~Server() {
        if (pid > 0 && !stopped_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
        if (::testing::Test::HasFailure()) {
            const std::string text = output();
            std::fprintf(stderr, "--- what %s wrote ---\n%s%s--- end ---\n", executable_, text.c_str(),
                         text.empty() || text.ends_with('\n') ? "" : "\n");
        }
    }

    // The child's next line, its line feed included; at the end of the output, what is left
    // without one, then the empty text.
    std::string line() {
        std::unique_lock lock(mutex_);
        grew_.wait(lock, [this] { return ended_ || output_.find('\n', taken_) != std::string::npos; });
        std::size_t end = output_.find('\n', taken_);
        end = end == std::string::npos ? output_.size() : end + 1;
        std::string next = output_.substr(taken_, end - taken_);
        taken_ = end;
        return next;
    }

    // Everything the child has written so far.
    std::string output() const {
        std::lock_guard lock(mutex_);
        return output_;
    }

    // Whether the child's output has ended: it has exited (or closed its output).
    bool ended() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }

    // Sends `signal` (by default an interrupt) to the child and waits for it and for the end of
    // its output: its exit code, or -1 when a signal ended it.
    int stop(int signal = SIGINT) {
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        stopped_ = true;
        if (reader_.joinable()) reader_.join();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Waits for the first line that contains `text` and answers it; the empty text at the end of
    // the output.
    std::string line_with(const std::string& text) {
        for (;;) {
            std::string next = line();
            if (next.empty() || next.find(text) != std::string::npos) return next;
        }
    }

private:
    void drain(int fd) {
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            std::lock_guard lock(mutex_);
            if (n <= 0) {
                ended_ = true;
                grew_.notify_all();
                break;
            }
            output_.append(buffer, static_cast<std::size_t>(n));
            grew_.notify_all();
        }
        ::close(fd);
    }

    const char* executable_;
    bool stopped_ = false;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable grew_;
    std::string output_;
    std::size_t taken_ = 0;
    bool ended_ = false;
};

// The port named by the server's first line.
inline int port_of(Server& server) {
    const std::string first = server.line();
    return std::atoi(first.c_str() + first.find(":", first.find("127.0.0.1")) + 1);
}

// Sends `request` on a new connection and reads until the server closes it; from the loopback
// address `source` (127.0.0.x) when given, so the server sees another client.
inline std::string send_raw(int port, const std::string& request, const char* source = nullptr) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (source != nullptr) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &local.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return {};
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return {};
    }
    for (std::size_t sent = 0; sent < request.size();) {
        ssize_t n = ::write(fd, request.data() + sent, request.size() - sent);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string response;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) response.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return response;
}

// Requests name the host of the default application URL, which the trusted-host check lets pass.
inline std::string send(int port, const std::string& method, const std::string& target,
                        const std::string& headers = {}) {
    return send_raw(port, method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + headers +
                              "\r\n");
}

inline std::string get(int port, const std::string& path, const std::string& headers = {}) {
    return send(port, "GET", path, headers);
}

inline std::string post(int port, const std::string& path, const std::string& type, const std::string& body) {
    return send_raw(port, "POST " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Type: " +
                              type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// The body after the head.
inline std::string body_of(const std::string& response) {
    auto end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

}  // namespace e2e
