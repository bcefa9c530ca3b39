#include <gtest/gtest.h>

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

namespace {

namespace fs = std::filesystem;

struct Workdir {
    fs::path path;
    Workdir() {
        std::string tmpl = (fs::temp_directory_path() / "journal-routes-XXXXXX").string();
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
Outcome run(const Workdir& dir, const std::string& executable, const std::string& args, const std::string& env = {}) {
    std::string command = "cd '" + dir.path.string() + "' && env -i PATH=/usr/bin:/bin " + env + " '" + executable +
                          "' " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// `serve --port 0` as a child; its first line names the port.
struct Server {
    pid_t pid = -1;
    FILE* err = nullptr;
    int port = 0;

    Server(const Workdir& dir, const char* executable, std::vector<std::string> env = {}) {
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
            if (::chdir(dir.path.c_str()) != 0) ::_exit(127);
            char* const argv[] = {const_cast<char*>(executable), const_cast<char*>("serve"),
                                  const_cast<char*>("--port"), const_cast<char*>("0"), nullptr};
            ::execve(executable, argv, envp.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        err = ::fdopen(fds[0], "r");
        char buffer[512];
        std::string first = std::fgets(buffer, sizeof buffer, err) != nullptr ? std::string(buffer) : std::string();
        auto at = first.find("127.0.0.1:");
        if (at != std::string::npos) port = std::atoi(first.c_str() + at + 10);
    }

    int stop() const {
        ::kill(pid, SIGINT);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::fclose(err);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Sends one request on a new connection and reads until the server closes it.
    std::string send(const std::string& method, const std::string& target) const {
        std::string request = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return {};
        }
        if (::write(fd, request.data(), request.size()) < 0) return {};
        std::string response;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) response.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        return response;
    }
};

std::string body_of(const std::string& response) {
    auto end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

TEST(JournalRoutes, TwoRoutesForOneMethodAndPathStopTheBuild) {
    Workdir dir;
    Outcome twice = run(dir, ROUTES_FIXTURE_EXECUTABLE, "list", "ROUTES_FIXTURE=twice");
    EXPECT_EQ(twice.exit_code, 1);
    EXPECT_NE(twice.output.find("the application's routes are invalid:\n  - `GET /posts` is registered twice: by "
                                "routes_fixture::index and by routes_fixture::other"),
              std::string::npos)
        << twice.output;
    Outcome health = run(dir, ROUTES_FIXTURE_EXECUTABLE, "list", "ROUTES_FIXTURE=health");
    EXPECT_EQ(health.exit_code, 1);
    EXPECT_NE(health.output.find("the application's routes are invalid:\n  - `GET /up` can't be reached, since the "
                                 "health check answers `/up`: give one of them another path"),
              std::string::npos)
        << health.output;
    EXPECT_EQ(run(dir, ROUTES_FIXTURE_EXECUTABLE, "list", "ROUTES_FIXTURE=health-post").exit_code, 0);
}

TEST(JournalRoutes, AnswersMethodsThePathDoesNotHaveAndParametersThatDoNotParse) {
    Workdir dir;
    Server server(dir, ROUTES_FIXTURE_EXECUTABLE);
    ASSERT_GT(server.port, 0);
    std::string refused = server.send("POST", "/posts");
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 405 Method Not Allowed\r\n")) << refused;
    EXPECT_NE(refused.find("\r\nallow: GET, HEAD\r\n"), std::string::npos) << refused;
    std::string options = server.send("OPTIONS", "/posts");
    EXPECT_TRUE(options.starts_with("HTTP/1.1 200 OK\r\n")) << options;
    EXPECT_NE(options.find("\r\nallow: GET, HEAD\r\n"), std::string::npos) << options;
    std::string head = server.send("HEAD", "/posts");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
    EXPECT_EQ(body_of(head), "");
    EXPECT_EQ(body_of(server.send("GET", "/posts/+42")), body_of(server.send("GET", "/posts/42")));
    EXPECT_EQ(body_of(server.send("GET", "/posts/42")), "post 42");
    EXPECT_TRUE(server.send("GET", "/posts/abc").starts_with("HTTP/1.1 404 "));
    EXPECT_TRUE(server.send("GET", "/posts/99999999999999999999").starts_with("HTTP/1.1 404 "));
    EXPECT_EQ(server.stop(), 0);
}

TEST(JournalRoutes, TheApiAnswersItsVersionAnd404Elsewhere) {
    Workdir dir;
    Server server(dir, JOURNAL_EXECUTABLE);
    ASSERT_GT(server.port, 0);
    std::string version = server.send("GET", "/api/version");
    EXPECT_TRUE(version.starts_with("HTTP/1.1 200 OK\r\n")) << version;
    EXPECT_EQ(body_of(version), R"({"halvern":"0.1.4"})");
    EXPECT_TRUE(server.send("GET", "/api/nowhere").starts_with("HTTP/1.1 404 "));
    EXPECT_TRUE(server.send("POST", "/nowhere").starts_with("HTTP/1.1 404 "));
    EXPECT_EQ(server.stop(), 0);
}

TEST(JournalRoutes, FilesOfThePublicDirectoryAnswerPathsNoRouteHas) {
    Workdir dir;
    fs::create_directories(dir.path / "public" / "docs");
    std::FILE* file = std::fopen((dir.path / "public" / "robots.txt").c_str(), "w");
    std::fputs("User-agent: *\n", file);
    std::fclose(file);
    Server server(dir, JOURNAL_EXECUTABLE);
    ASSERT_GT(server.port, 0);
    std::string robots = server.send("GET", "/robots.txt");
    EXPECT_TRUE(robots.starts_with("HTTP/1.1 200 OK\r\n")) << robots;
    EXPECT_NE(robots.find("content-type: text/plain"), std::string::npos) << robots;
    EXPECT_EQ(body_of(robots), "User-agent: *\n");
    EXPECT_TRUE(server.send("GET", "/../etc/passwd").starts_with("HTTP/1.1 404 ")) ;
    EXPECT_TRUE(server.send("POST", "/robots.txt").starts_with("HTTP/1.1 404 "));
    EXPECT_EQ(server.stop(), 0);
}

TEST(JournalRouteList, PrintsTheTableThroughAPipeWithoutEscapes) {
    Workdir dir;
    Outcome listed = run(dir, ROUTES_FIXTURE_EXECUTABLE, "route:list");
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_EQ(listed.output,
              "Method    URI          Handler                \n"
              "GET|HEAD  /posts       routes_fixture::index  \n"
              "GET|HEAD  /posts/{id}  routes_fixture::show   \n");
    Outcome filtered = run(dir, ROUTES_FIXTURE_EXECUTABLE, "route:list --path '{id}' --method get --handler show");
    EXPECT_EQ(filtered.output,
              "Method    URI          Handler               \n"
              "GET|HEAD  /posts/{id}  routes_fixture::show  \n");
    EXPECT_EQ(run(dir, ROUTES_FIXTURE_EXECUTABLE, "route:list --method post").output, "No routes found.\n");
    EXPECT_EQ(run(dir, ROUTES_FIXTURE_EXECUTABLE, "route:list --method post --json").output, "[]\n");
    EXPECT_EQ(run(dir, ROUTES_FIXTURE_EXECUTABLE, "route:list -q").output, "");
}

TEST(JournalRouteList, PrintsJsonAndMiddlewareLines) {
    Workdir dir;
    Outcome json = run(dir, JOURNAL_EXECUTABLE, "route:list --json --path fallback");
    EXPECT_EQ(json.exit_code, 0);
    EXPECT_EQ(json.output,
              R"([{"methods":["ANY"],"uri":"/{fallback}","domain":null,"handler":"app::routes::web::routes::{{closure}}",)"
              R"("middleware":["app::http::middleware::example_middleware"]},{"methods":["ANY"],"uri":"/api/{fallback}",)"
              R"("domain":null,"handler":"app::routes::api::routes::{{closure}}","middleware":[]}])"
              "\n");
    std::string verbose = run(dir, JOURNAL_EXECUTABLE, "route:list -v --path '/{fallback}'").output;
    EXPECT_TRUE(verbose.starts_with("Method  URI              Handler               \nANY     /{fallback}      Closure"))
        << verbose;
    EXPECT_NE(verbose.find("\u21c2 example_middleware"), std::string::npos) << verbose;
    EXPECT_EQ(run(dir, JOURNAL_EXECUTABLE, "route:list --middleware --path '/{fallback}'").output, verbose);
}

}  // namespace
