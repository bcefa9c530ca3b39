// The yardstick for bench/serve_up.sh: the least an HTTP/1.1 server on Boost.Beast does to answer
// GET /up with the health page's bytes. One io_context and one SO_REUSEPORT listener per thread,
// one coroutine per connection, keep-alive, no routing, ids, logging or shutdown stages.
// Usage: minimal_http_server PORT [THREADS [BODY_FILE [CONTENT_TYPE]]]; prints "listening on PORT"
// once bound.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

// With as_tuple, errors come back as an error_code beside the result instead of being thrown, so
// each await below checks the code rather than unwinding the coroutine.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// The health page's bytes, or those of the file named by the third argument, with the content
// type the fourth names.
std::string page =
    "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Application up</title>\n"
    "<style>html{min-height:100%;background:linear-gradient(oklch(84.5% 0.143 164.978),#fff)}</style></head>"
    "<body></body></html>";
// main sets both globals before any context runs; after that, sessions only read them.
std::string content_type = "text/html; charset=utf-8";

asio::awaitable<void> session(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    // The buffer lives across requests because a read can take in bytes of the next pipelined
    // request, and those must be kept for the next read.
    beast::flat_buffer buffer;
    for (;;) {
        // The request is declared inside the loop, so each read fills a fresh message.
        http::request<http::string_body> request;
        // The deadline is reset before each read and also covers the write after it; an idle
        // keep-alive connection is closed after 30 seconds.
        stream.expires_after(std::chrono::seconds(30));
        auto [read_error, read] = co_await http::async_read(stream, buffer, request, kTuple);
        // Any read error ends the session, including the peer closing and the timeout.
        if (read_error) break;
        // Every request gets a 200 with the page, whatever its method or path, in the request's
        // HTTP version.
        http::response<http::string_body> response{http::status::ok, request.version()};
        response.set(http::field::content_type, content_type);
        response.body() = page;
        response.keep_alive(request.keep_alive());
        // prepare_payload sets the Content-Length from the body.
        response.prepare_payload();
        auto [write_error, written] = co_await http::async_write(stream, response, kTuple);
        // The connection stays open only while the client asks for keep-alive.
        if (write_error || !response.keep_alive()) break;
    }
    boost::system::error_code ec;
    // The send side is shut down before the stream is destroyed; its error is ignored.
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> listen(tcp::acceptor acceptor) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(kTuple);
        // A failed accept is skipped, and the loop keeps listening.
        if (ec) continue;
        socket.set_option(tcp::no_delay(true), ec);
        // The session runs on the acceptor's executor, so each connection stays on the thread that
        // accepted it.
        asio::co_spawn(acceptor.get_executor(), session(std::move(socket)), asio::detached);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT [THREADS [BODY_FILE [CONTENT_TYPE]]]\n", argv[0]);
        return 2;
    }
    auto port = static_cast<unsigned short>(std::atoi(argv[1]));
    unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : std::thread::hardware_concurrency();
    if (argc > 3) {
        std::ifstream in(argv[3], std::ios::binary);
        page.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (argc > 4) content_type = argv[4];
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    for (unsigned i = 0; i < threads; ++i) {
        // The hint 1 tells the context that only one thread runs it. The contexts are held through
        // unique_ptr because an io_context can't be moved when the vector grows.
        auto& context = *contexts.emplace_back(std::make_unique<asio::io_context>(1));
        tcp::acceptor acceptor(context);
        acceptor.open(endpoint.protocol());
        acceptor.set_option(asio::socket_base::reuse_address(true));
        int on = 1;
        ::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        acceptor.bind(endpoint);
        acceptor.listen();
        asio::co_spawn(context, listen(std::move(acceptor)), asio::detached);
    }
    // The line is printed only after every listener is bound, so a script waiting for it can
    // connect at once.
    std::printf("listening on %u\n", port);
    std::fflush(stdout);
    std::vector<std::thread> running;
    // The listeners never finish, so each run call keeps its thread busy until the process is
    // ended.
    for (auto& context : contexts) running.emplace_back([c = context.get()] { c->run(); });
    for (auto& thread : running) thread.join();
}
