#pragma once

// What the end-to-end tests need to drive the built executables: a directory to run them in, a
// command run to its end, a server child whose output is read line by line, and raw HTTP requests
// on new connections. This binary doesn't link the framework, so it stays on POSIX calls.

#include <arpa/inet.h>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

// A directory to run an executable in, removed afterwards.
struct Workdir {
    fs::path path;
    Workdir() {
        std::string tmpl = (fs::temp_directory_path() / "journal-e2e-XXXXXX").string();
        path = mkdtemp(tmpl.data());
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

// `serve --port 0` as a child whose standard output and error are read through a pipe.
struct Server {
    pid_t pid = -1;
    FILE* err = nullptr;

    explicit Server(const fs::path& dir, std::vector<std::string> env = {},
                    const char* executable = JOURNAL_EXECUTABLE) {
        env.insert(env.begin(), "PATH=/usr/bin:/bin");
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], STDERR_FILENO);
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            if (::chdir(dir.c_str()) != 0) ::_exit(127);
            char* const argv[] = {const_cast<char*>(executable), const_cast<char*>("serve"),
                                  const_cast<char*>("--port"), const_cast<char*>("0"), nullptr};
            ::execve(executable, argv, envp.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        err = ::fdopen(fds[0], "r");
    }

    std::string line() const {
        char buffer[512];
        return std::fgets(buffer, sizeof buffer, err) != nullptr ? std::string(buffer) : std::string();
    }

    int stop() const {
        ::kill(pid, SIGINT);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::fclose(err);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// The port named by the server's first line.
inline int port_of(const Server& server) {
    const std::string first = server.line();
    return std::atoi(first.c_str() + first.find(":", first.find("127.0.0.1")) + 1);
}

// Sends `request` on a new connection and reads until the server closes it.
inline std::string send_raw(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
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
