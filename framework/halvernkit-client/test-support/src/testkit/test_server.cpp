/*
 * A loopback HTTP/1.1 server for tests, driven by one `io_context` on its own thread.
 * `accept_loop` counts each connection and spawns a `session`, which optionally performs the TLS
 * handshake and then runs `serve`. `serve` reads requests one by one, records each as a `Seen`
 * under the mutex, asks the handler for a `Reply` and writes it with `answer`. The public methods
 * reach the shared `State` from other threads, through the mutex, the atomic counter, or work
 * posted to the io thread.
 */
#include <halvern/testkit/test_server.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <fmt/format.h>

#include <atomic>
#include <future>
#include <list>
#include <thread>

namespace halvern::testkit {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {
// Completions return their error codes in a tuple instead of throwing, so failures end a coroutine
// quietly.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
}

std::optional<std::string> Seen::header(const std::string& name) const {
    auto found = headers.find(name);
    if (found == headers.end()) return std::nullopt;
    return found->second;
}

// Shared by every coroutine and the public methods: `mutex` guards `seen` and `idle`, and
// `accepts` is atomic because tests read it from their own thread.
struct TestServer::State {
    Handler handler;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::unique_ptr<ssl::context> tls;
    std::thread thread;
    std::atomic<std::size_t> accepts{0};
    mutable std::mutex mutex;
    std::vector<Seen> seen;
    // Sockets between two requests, closed by `close_idle`.
    std::list<tcp::socket*> idle;
};

namespace {

using State = TestServer::State;

// Waits `delay` before writing the head. Without chunks, the body gets a computed content-length
// unless the reply sets one itself. With chunks, the head is sent as chunked, each piece follows
// after its wait, and the last chunk closes the body.
template <class Stream>
asio::awaitable<void> answer(State& state, Stream& stream, const Reply& reply, unsigned version) {
    if (reply.delay.count() > 0) {
        asio::steady_timer timer(state.io, reply.delay);
        co_await timer.async_wait(kTuple);
    }
    if (reply.chunks.empty()) {
        bhttp::response<bhttp::string_body> response{static_cast<bhttp::status>(reply.status), version};
        for (const auto& [name, value] : reply.headers) response.insert(name, value);
        response.body() = reply.body;
        response.keep_alive(!reply.close);
        bool has_length = false;
        // Header names are compared case-insensitively, so "Content-Length" also counts.
        for (const auto& header : reply.headers) has_length |= beast::iequals(header.first, "content-length");
        if (!has_length) response.prepare_payload();
        co_await bhttp::async_write(stream, response, kTuple);
        co_return;
    }
    bhttp::response<bhttp::empty_body> head{static_cast<bhttp::status>(reply.status), version};
    for (const auto& [name, value] : reply.headers) head.insert(name, value);
    head.chunked(true);
    head.keep_alive(!reply.close);
    bhttp::response_serializer<bhttp::empty_body> serializer{head};
    co_await bhttp::async_write_header(stream, serializer, kTuple);
    for (const auto& [wait, piece] : reply.chunks) {
        if (wait.count() > 0) {
            asio::steady_timer timer(state.io, wait);
            co_await timer.async_wait(kTuple);
        }
        co_await asio::async_write(stream, bhttp::make_chunk(asio::buffer(piece)), kTuple);
    }
    co_await asio::async_write(stream, bhttp::make_chunk_last(), kTuple);
}

template <class Stream>
asio::awaitable<void> serve(State& state, Stream& stream, tcp::socket& socket,
                            std::optional<std::string> server_name) {
    beast::flat_buffer buffer;
    bool first = true;
    while (true) {
        bhttp::request_parser<bhttp::string_body> parser;
        // 64 << 20 is 64 MiB, the largest request body the parser accepts.
        parser.body_limit(64 << 20);
        std::list<tcp::socket*>::iterator idle_entry;
        // A connection counts as idle only while it waits for its second or later request, so
        // `close_idle` never cuts one that hasn't sent its first request. The entry is added
        // before the read and removed after it, both under the mutex.
        if (!first) {
            std::lock_guard lock(state.mutex);
            idle_entry = state.idle.insert(state.idle.end(), &socket);
        }
        auto [code, read] = co_await bhttp::async_read(stream, buffer, parser, kTuple);
        if (!first) {
            std::lock_guard lock(state.mutex);
            state.idle.erase(idle_entry);
        }
        first = false;
        // Any read error, including the peer closing or `close_idle` shutting the socket, ends the
        // loop.
        if (code) co_return;
        const auto& request = parser.get();
        Seen seen;
        seen.method = std::string(request.method_string());
        seen.target = std::string(request.target());
        for (const auto& field : request) {
            std::string name(field.name_string());
            // Names are lowered so that `Seen::header` can look them up in lower case.
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            seen.headers.emplace(std::move(name), std::string(field.value()));
        }
        seen.body = request.body();
        seen.server_name = server_name;
        {
            std::lock_guard lock(state.mutex);
            // Recorded before the handler runs, so `seen()` also lists requests whose reply is
            // silent.
            state.seen.push_back(seen);
        }
        Reply reply = state.handler(seen);
        if (reply.silent) {
            // A silent reply holds the connection for 30 s without answering, then closes it.
            asio::steady_timer timer(state.io, std::chrono::seconds(30));
            co_await timer.async_wait(kTuple);
            co_return;
        }
        co_await answer(state, stream, reply, request.version());
        if (reply.close || !request.keep_alive()) co_return;
    }
}

// A failed handshake skips serving. Every path then shuts down and closes the socket and ignores
// the errors.
asio::awaitable<void> session(State& state, tcp::socket socket) {
    if (state.tls) {
        beast::ssl_stream<tcp::socket&> stream(socket, *state.tls);
        auto [code] = co_await stream.async_handshake(ssl::stream_base::server, kTuple);
        if (!code) {
            // `name` is null when the client sent no server name, which gives an empty
            // `server_name`.
            const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
            auto serving = serve(state, stream, socket, name != nullptr ? std::optional<std::string>(name) : std::nullopt);
            co_await std::move(serving);
        }
    } else {
        auto serving = serve(state, socket, socket, std::nullopt);
        co_await std::move(serving);
    }
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

asio::awaitable<void> accept_loop(State& state) {
    while (true) {
        auto [code, socket] = co_await state.acceptor.async_accept(kTuple);
        if (code) co_return;
        // Counted before the session starts, so connections whose TLS handshake fails are
        // included.
        ++state.accepts;
        asio::co_spawn(state.io, session(state, std::move(socket)), asio::detached);
    }
}

}  // namespace

// Binding port 0 lets the system pick a free port, which `port()` reads back. The accept loop is
// queued before the thread starts running the io context.
TestServer::TestServer(Handler handler, std::optional<TlsIdentity> tls) : state_(std::make_shared<State>()) {
    state_->handler = std::move(handler);
    if (tls) {
        state_->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
        state_->tls->use_certificate_chain(asio::buffer(tls->certificate));
        state_->tls->use_private_key(asio::buffer(tls->key), ssl::context::pem);
    }
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    asio::co_spawn(state_->io, accept_loop(*state_), asio::detached);
    // The thread holds a raw pointer to the state. The destructor joins it before `state_` is
    // released.
    state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

// Stopping leaves pending coroutines unresumed. `join` waits until `run` has returned.
TestServer::~TestServer() {
    state_->io.stop();
    state_->thread.join();
}

std::uint16_t TestServer::port() const noexcept { return state_->acceptor.local_endpoint().port(); }

std::string TestServer::url(const std::string& path) const {
    return fmt::format("{}://127.0.0.1:{}{}", state_->tls ? "https" : "http", port(), path);
}

std::size_t TestServer::accepts() const { return state_->accepts.load(); }

std::vector<Seen> TestServer::seen() const {
    std::lock_guard lock(state_->mutex);
    return state_->seen;
}

// The shutdown runs on the io thread and the caller blocks until it is done, so this must not be
// called from that thread. Sockets are only shut down here; their reads fail and `session` closes
// them.
void TestServer::close_idle() {
    std::promise<void> done;
    asio::post(state_->io, [state = state_.get(), &done] {
        std::lock_guard lock(state->mutex);
        for (tcp::socket* socket : state->idle) {
            boost::system::error_code ignored;
            socket->shutdown(tcp::socket::shutdown_both, ignored);
        }
        done.set_value();
    });
    done.get_future().wait();
}

// The acceptor closes when this returns, so nothing listens on the port it was given.
std::uint16_t closed_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

}  // namespace halvern::testkit
