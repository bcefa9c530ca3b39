#include "http/server/state.hpp"

#include <halvern/http/headers.hpp>
#include <halvern/http/uri.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace halvern::http::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
using Parser = bhttp::request_parser<bhttp::string_body>;
using BeastRequest = bhttp::request<bhttp::string_body>;
using BeastResponse = bhttp::response<bhttp::string_body>;

// The ends of a connection that are nobody's fault: the client closed or reset it, it timed out
// while idle, or the server closed it.
bool is_quiet_end(const boost::system::error_code& ec) {
    return ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message || ec == asio::error::eof ||
           ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
           ec == asio::error::broken_pipe || ec == asio::error::bad_descriptor || ec == beast::error::timeout ||
           ec == asio::error::not_connected;
}

// The status that answers a request the server could not read, or none when it just closes.
std::optional<unsigned> rejection_status(const boost::system::error_code& ec) {
    if (is_quiet_end(ec)) return std::nullopt;
    if (ec == bhttp::error::header_limit) return 431;
    if (ec == bhttp::error::body_limit) return 413;
    return 400;
}

// The Date header, formatted once a second per thread.
const std::string& http_date() {
    thread_local std::time_t cached_second = 0;
    thread_local std::string cached;
    std::time_t now = std::time(nullptr);
    if (now != cached_second) {
        std::tm tm{};
        ::gmtime_r(&now, &tm);
        char text[64];
        std::size_t size = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        cached.assign(text, size);
        cached_second = now;
    }
    return cached;
}

bool has_close_token(std::string_view value) {
    while (!value.empty()) {
        auto comma = value.find(',');
        std::string_view token = value.substr(0, comma);
        while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
        while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
        if (headers::name_equals(token, "close")) return true;
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
    return false;
}

bool asks_to_close(const response::Response& response) {
    for (std::string_view value : response.headers().get_all("connection")) {
        if (has_close_token(value)) return true;
    }
    return false;
}

bool has_no_body(unsigned status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

BeastResponse to_beast(response::Response response, unsigned version, bool keep_alive, bool head) {
    BeastResponse out;
    out.version(version);
    out.result(response.status());
    bool framed = false;
    bool dated = false;
    for (const auto& entry : response.headers()) {
        if (entry.name == "connection") continue;
        framed = framed || entry.name == "content-length" || entry.name == "transfer-encoding";
        dated = dated || entry.name == "date";
        out.insert(entry.name, entry.value);
    }
    if (!dated) out.set(bhttp::field::date, http_date());
    out.keep_alive(keep_alive);
    if (has_no_body(response.status())) return out;
    out.body() = response.take_body();
    if (!framed) {
        if (head) out.content_length(out.body().size());
        else out.prepare_payload();
    }
    return out;
}

request::Request to_request(BeastRequest&& message, uri::Uri uri, const std::optional<request::SocketAddress>& peer) {
    headers::HeaderMap headers;
    for (const auto& field : message) headers.append(std::string(field.name_string()), std::string(field.value()));
    request::Request request(std::string(message.method_string()), std::move(uri), std::move(headers),
                             std::move(message.body()));
    request.set_version(message.version());
    request.set_peer(peer);
    return request;
}

bool expects_continue(const BeastRequest& message) {
    auto expect = message[bhttp::field::expect];
    return message.version() >= 11 && headers::name_equals(expect, "100-continue");
}

// The connection's state that the server's close requests look at, on the connection's executor.
struct Session {
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<Parser> parser;
    bool reading_head = false;

    explicit Session(tcp::socket socket) : stream(std::move(socket)) {}

    // Waiting for a request of which no byte has arrived, in the buffer or on the socket.
    bool is_idle() {
        if (buffer.size() != 0 || (parser && parser->got_some())) return false;
        boost::system::error_code ec;
        return stream.socket().available(ec) == 0 || ec;
    }

    void close(bool force) {
        if (!force && !(reading_head && is_idle())) return;
        stream.close();
    }

    task::Task<bool> reject(unsigned status, unsigned version) {
        response::Response response(static_cast<std::uint16_t>(status));
        auto out = to_beast(std::move(response), version, false, false);
        // The connection closes either way, so a failed write changes nothing.
        co_await bhttp::async_write(stream, out, kTuple);
        co_return false;
    }

    task::Task<bool> write(BeastResponse out, bool head) {
        if (head) {
            bhttp::response_serializer<bhttp::string_body> serializer(out);
            auto [ec, written] = co_await bhttp::async_write_header(stream, serializer, kTuple);
            co_return !ec;
        }
        auto [ec, written] = co_await bhttp::async_write(stream, out, kTuple);
        co_return !ec;
    }
};

struct ClearClose {
    Connection& connection;
    ~ClearClose() { connection.close = nullptr; }
};

// Reads and answers one request; false when the connection is to close afterwards.
task::Task<bool> serve_one(Session& session, Server::State& state, Connection& connection,
                                const std::optional<request::SocketAddress>& peer) {
    Parser& parser = session.parser.emplace();
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(state.options.max_header_bytes, UINT32_MAX)));
    parser.body_limit(state.options.max_body_bytes);
    session.reading_head = true;
    session.stream.expires_after(state.options.header_timeout);
    auto [head_error, head_size] = co_await bhttp::async_read_header(session.stream, session.buffer, parser, kTuple);
    session.reading_head = false;
    session.stream.expires_never();
    if (head_error) {
        if (auto status = rejection_status(head_error)) co_return co_await session.reject(*status, 11);
        co_return false;
    }
    unsigned version = parser.get().version();
    if (expects_continue(parser.get()) && !parser.is_done()) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [ec, n] = co_await asio::async_write(session.stream, asio::buffer(kContinue), kTuple);
        if (ec) co_return false;
    }
    if (!parser.is_done()) {
        auto [body_error, body_size] = co_await bhttp::async_read(session.stream, session.buffer, parser, kTuple);
        if (body_error) {
            if (auto status = rejection_status(body_error)) co_return co_await session.reject(*status, version);
            co_return false;
        }
    }
    BeastRequest message = parser.release();
    session.parser.reset();
    auto uri = uri::Uri::parse(message.target());
    if (!uri) co_return co_await session.reject(400, version);
    bool keep_alive = message.keep_alive();
    bool head = message.method() == bhttp::verb::head;

    response::Response response = co_await state.service(to_request(std::move(message), std::move(*uri), peer));
    keep_alive = keep_alive && !connection.closing.load() && !asks_to_close(response);
    // Kept until the write ends: it tells, or by being dropped unsent, how the response went out.
    auto on_sent = response.take_on_sent();
    bool written = co_await session.write(to_beast(std::move(response), version, keep_alive, head), head);
    if (on_sent) on_sent(written);
    co_return written && keep_alive;
}

}  // namespace

task::Task<void> serve_connection(ConnectionLease lease, tcp protocol) {
    auto executor = co_await asio::this_coro::executor;
    Server::State& state = *lease.state();
    Connection& connection = *lease.connection();

    tcp::socket socket(executor);
    boost::system::error_code ec;
    int fd = lease.take_fd();
    socket.assign(protocol, fd, ec);
    if (ec) {
        ::close(fd);
        co_return;
    }
    std::optional<request::SocketAddress> peer;
    if (auto remote = socket.remote_endpoint(ec); !ec) peer = request::SocketAddress{remote.address(), remote.port()};

    Session session(std::move(socket));
    ClearClose clear{connection};
    connection.close = [&session](bool force) { session.close(force); };
    {
        std::lock_guard lock(state.mutex);
        connection.executor = executor;
        if (state.forced) co_return;
    }
    while (!(connection.closing.load() && session.is_idle())) {
        if (!co_await serve_one(session, state, connection, peer)) break;
    }
    session.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    session.stream.close();
}

}  // namespace halvern::http::server
