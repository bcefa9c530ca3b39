// The server's request reader: the input is everything a client sends on one connection before
// it stops sending. Whatever it is, the server answers what it could read and closes the
// connection; it never stalls, whatever the bytes.

#include "check.hpp"

#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>
#include <halvern/http/server.hpp>
#include <halvern/task/runtime.hpp>
#include <halvern/task/spawn.hpp>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace http = halvern::http;
namespace task = halvern::task;

namespace {

task::Task<http::response::Response> answer(http::request::Request request) {
    auto body = co_await http::body::read_all(request.body(), std::nullopt);
    if (!body) co_return http::response::Response(400);
    co_return http::response::Response::text(
        200, fmt::format("{} {} {} {}", request.method(), request.path(), request.headers().size(), body->size()));
}

// One server for the whole run, on a runtime of its own; both stay up until the process ends.
struct Served {
    task::Runtime runtime{task::RuntimeOptions{.workers = 1, .blocking_threads = 1}};
    std::optional<http::server::Server> server;
    task::JoinHandle<halvern::Result<>> run;
    std::uint16_t port = 0;

    Served() {
        http::server::Options options;
        options.max_header_bytes = 2048;
        options.max_body_bytes = 1024;
        auto bound = runtime.block_on(http::server::Server::bind("127.0.0.1", 0, options));
        HALVERN_FUZZ_CHECK(bound.has_value());
        server.emplace(std::move(*bound));
        port = server->local_address().port;
        run = task::spawn_on(runtime, nullptr, server->run(answer));
    }
};

Served& served() {
    static Served* instance = new Served();
    return *instance;
}

int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    HALVERN_FUZZ_CHECK(fd >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    HALVERN_FUZZ_CHECK(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    // Far longer than any answer takes: a read that waits this long means the server stalled.
    timeval limit{.tv_sec = 20, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fd = connect_to(served().port);
    // The server may answer and close before it has read everything: a failed send is fine.
    std::size_t sent = 0;
    while (sent < size) {
        ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    while (true) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) continue;
        // The end of the stream or a reset both mean the server closed the connection.
        HALVERN_FUZZ_CHECK(n == 0 || errno != EAGAIN);
        break;
    }
    ::close(fd);
    return 0;
}
