#include "http/server/request_reader.hpp"
#include "http/server/state.hpp"
#include "http/server/wire_response.hpp"

#include <halvern/http/body.hpp>
#include <halvern/http/headers.hpp>
#include <halvern/http/streamed_body.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace halvern::http::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
// What one read asks of the socket at most.
constexpr std::size_t kReadSize = 64 * 1024;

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
    for (const auto& entry : response.headers()) {
        if (std::string_view(entry.name) == "connection" && has_close_token(entry.value)) return true;
    }
    return false;
}

// The connection's state that the server's close requests look at, on the connection's executor.
struct Session {
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    // The request being read or answered. Made anew for each request, kept here rather than in
    // the request's coroutine frame, which it would push past the allocator's small sizes.
    std::optional<RequestReader> reader;
    // Until its request has arrived whole a connection has no work in progress: a stop ends it.
    bool reading = true;
    bool forced = false;

    explicit Session(tcp::socket socket) : stream(std::move(socket)) {}

    bool has_bytes_waiting() {
        boost::system::error_code ec;
        return stream.socket().available(ec) > 0 && !ec;
    }

    void close(bool force) {
        if (force) {
            forced = true;
            stream.close();
        } else if (reading) {
            // Wakes a pending read: the read loop sees the stop and gives the request up.
            stream.cancel();
        }
    }
};

struct ClearClose {
    Connection& connection;
    ~ClearClose() { connection.close = nullptr; }
};

// Feeds the reader from the buffer, then from the socket, until the request's head is accepted or
// the reader gives up; body bytes that came with the head are taken too. The head has
// `header_timeout` as a whole. Once the server is stopping, only bytes that have already arrived
// are read.
task::Task<void> read_head(Session& session, RequestReader& reader, const Options& options,
                           const Connection& connection) {
    using State = RequestReader::State;
    session.stream.expires_after(options.header_timeout);
    for (;;) {
        auto data = session.buffer.data();
        session.buffer.consume(reader.put({static_cast<const char*>(data.data()), data.size()}));
        if (reader.state() != State::head) co_return;
        if (connection.closing.load() && !session.has_bytes_waiting()) {
            reader.abandon();
            co_return;
        }
        auto space = session.buffer.prepare(beast::read_size(session.buffer, kReadSize));
        auto [ec, n] = co_await session.stream.async_read_some(space, kAsTuple);
        session.buffer.commit(n);
        if (ec == asio::error::eof) {
            reader.put_eof();
        } else if (ec && !(ec == asio::error::operation_aborted && connection.closing.load())) {
            // A timeout, a reset, a forced close. A stop that woke the read is looked at above.
            reader.abandon();
        }
    }
}

// What a request's body reads from while its request is being answered: the connection's reader,
// buffer and stream. `open` goes false once the answer is back; a body read after that fails.
struct BodyTurn {
    Session& session;
    RequestReader& reader;
    const Options& options;
    const Connection& connection;
    bool open = true;
    bool continued = false;
};

// The body of the request being answered, read from the connection only when the request's
// handler asks for it: a body nobody reads is never taken off the network, and a client that
// waits for "100 Continue" gets it with the first read. Each read of the socket has
// `inactivity_timeout`.
class ConnectionBody final : public body::Stream {
public:
    explicit ConnectionBody(std::shared_ptr<BodyTurn> turn) noexcept : turn_(std::move(turn)) {}

    task::Task<Result<std::string_view>> read() override {
        using State = RequestReader::State;
        if (!turn_->open) co_return std::unexpected(error::Error::msg("the request body was read after its answer"));
        BodyTurn& turn = *turn_;
        Session& session = turn.session;
        RequestReader& reader = turn.reader;
        bool waiting_for_more = false;
        for (;;) {
            reader.take_body_bytes(chunk_);
            if (!chunk_.empty()) co_return std::string_view(chunk_);
            if (reader.state() == State::done) co_return std::string_view();
            if (reader.state() == State::failed) co_return std::unexpected(failure(reader, turn.options));
            if (session.buffer.size() > 0 && !waiting_for_more) {
                auto data = session.buffer.data();
                std::size_t taken = reader.put({static_cast<const char*>(data.data()), data.size()});
                session.buffer.consume(taken);
                // Nothing taken: what the buffer holds is the start of a piece (a chunk's size
                // line, say) that the reader needs more bytes of, so they come from the socket.
                waiting_for_more = taken == 0 && reader.state() == State::body;
                continue;
            }
            waiting_for_more = false;
            if (!turn.continued && reader.expects_continue()) {
                static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                turn.continued = true;
                session.stream.expires_after(turn.options.inactivity_timeout);
                auto [ec, n] = co_await asio::async_write(session.stream, asio::buffer(kContinue), kAsTuple);
                if (ec == asio::error::operation_aborted && !session.forced) {
                    co_return std::unexpected(error::Error::msg("the request body's read was cancelled"));
                }
                if (ec) reader.abandon();
                continue;
            }
            // A body still on its way holds no work in progress yet: a stop ends the connection.
            if (turn.connection.closing.load() && !session.has_bytes_waiting()) {
                reader.abandon();
                continue;
            }
            session.stream.expires_after(turn.options.inactivity_timeout);
            auto space = session.buffer.prepare(beast::read_size(session.buffer, kReadSize));
            session.reading = true;
            auto [ec, n] = co_await session.stream.async_read_some(space, kAsTuple);
            session.reading = false;
            session.buffer.commit(n);
            if (ec == asio::error::operation_aborted && turn.connection.closing.load()) {
                reader.abandon();
                continue;
            }
            if (ec == asio::error::operation_aborted && !session.forced) {
                // The reading task was cancelled (its time ran out): the connection is still
                // good for the answer, and closes after it with the body unread.
                co_return std::unexpected(error::Error::msg("the request body's read was cancelled"));
            }
            if (ec == asio::error::eof) reader.put_eof();
            else if (ec) reader.abandon();
        }
    }

private:
    static error::Error failure(const RequestReader& reader, const Options& options) {
        // The server's own cap on bodies reads as any other length limit.
        if (reader.rejection() == 413u) return error::Error::make(body::LengthLimitExceeded{options.max_body_bytes});
        if (reader.rejection()) return error::Error::msg("the request body is malformed");
        return error::Error::msg("the connection ended before the request body was whole");
    }

    std::shared_ptr<BodyTurn> turn_;
    std::string chunk_;
};

// Takes the rest of a body that nobody read, as far as it has already arrived; whether the
// request is now whole, so that the connection can serve the next one.
bool finish_unread_body(Session& session, RequestReader& reader) {
    std::string dropped;
    while (reader.state() == RequestReader::State::body && session.buffer.size() > 0) {
        auto data = session.buffer.data();
        std::size_t taken = reader.put({static_cast<const char*>(data.data()), data.size()});
        session.buffer.consume(taken);
        reader.take_body_bytes(dropped);
        if (taken == 0) break;  // the rest of a piece that hasn't arrived
    }
    return reader.state() == RequestReader::State::done;
}

// A response laid out for the wire and how much of it has been written.
class WireCursor {
public:
    WireCursor(const WireResponse& wire, bool head_only) noexcept
        : head_(wire.head), body_(head_only ? std::string_view() : std::string_view(wire.body)) {}

    bool done() const noexcept { return written_ == head_.size() + body_.size(); }
    void advance(std::size_t n) noexcept { written_ += n; }
    std::array<asio::const_buffer, 2> rest() const noexcept {
        if (written_ < head_.size()) return {asio::buffer(head_.substr(written_)), asio::buffer(body_)};
        return {asio::buffer(body_.substr(written_ - head_.size())), asio::const_buffer()};
    }

private:
    std::string_view head_;
    std::string_view body_;
    std::size_t written_ = 0;
};

// Writes what the socket takes without waiting; false when the connection failed. Most responses
// fit in the socket's buffer at once and go out whole here: a plain function, with no frame to
// make and no deadline to arm (a timer for every response costs a good share of the request rate).
bool write_at_once(tcp::socket& socket, WireCursor& cursor) {
    boost::system::error_code ec;
    while (!cursor.done()) {
        cursor.advance(socket.write_some(cursor.rest(), ec));
        if (ec == asio::error::would_block || ec == asio::error::try_again) return true;
        if (ec) return false;
    }
    return true;
}

// Writes the rest of a response the socket didn't take at once, each write given `timeout`.
task::Task<bool> write_rest(Session& session, WireCursor& cursor, std::chrono::milliseconds timeout) {
    while (!cursor.done()) {
        session.stream.expires_after(timeout);
        auto [write_error, n] = co_await session.stream.async_write_some(cursor.rest(), kAsTuple);
        if (write_error) co_return false;
        cursor.advance(n);
    }
    co_return true;
}

// Writes the head of a streamed response, then each chunk as its stream gives it, until the stream
// ends or fails or a write fails: true when every write went through and, with a length, exactly
// that many bytes went out (more than it are never sent). Without a length the connection closes
// afterwards.
task::Task<bool> write_streamed(Session& session, response::Response& response, unsigned version, bool keep_alive,
                                const response::StreamedBody& streamed, std::chrono::milliseconds timeout) {
    const bool framed = streamed.length.has_value();
    if (framed) response.set_header("content-length", std::to_string(*streamed.length));
    WireResponse wire = wire_response(response, version, framed && keep_alive, http_date(), true);
    WireCursor cursor(wire, false);
    bool written = write_at_once(session.stream.socket(), cursor);
    if (written && !cursor.done()) written = co_await write_rest(session, cursor, timeout);
    std::uint64_t sent = 0;
    while (written && (!framed || sent < *streamed.length)) {
        auto chunk = co_await streamed.stream->read();
        if (!chunk || chunk->empty()) break;
        std::string_view bytes = *chunk;
        if (framed && bytes.size() > *streamed.length - sent) bytes = bytes.substr(0, *streamed.length - sent);
        sent += bytes.size();
        WireResponse piece;
        piece.head = std::string(bytes);
        WireCursor rest(piece, false);
        written = write_at_once(session.stream.socket(), rest);
        if (written && !rest.done()) written = co_await write_rest(session, rest, timeout);
    }
    co_return written && (!framed || sent == *streamed.length);
}

// Reads and answers one request; false when the connection is to close afterwards.
task::Task<bool> serve_one(Session& session, Server::State& state, Connection& connection,
                           const std::optional<request::SocketAddress>& peer) {
    const Options& options = state.options;
    RequestReader& reader = session.reader.emplace(options.max_header_bytes, options.max_body_bytes);
    session.reading = true;
    co_await read_head(session, reader, options, connection);
    session.reading = false;
    unsigned version = reader.version();
    // A body over the cap is the service's to answer, as any body over its limit is: its read
    // fails as over a length limit. Every other failure is answered here, with the bare status.
    bool body_too_long = reader.has_head() && reader.rejection() == 413u;
    if (reader.state() == RequestReader::State::failed && !body_too_long) {
        if (auto status = reader.rejection()) {
            // The connection closes either way, so a failed write changes nothing.
            response::Response rejection(static_cast<std::uint16_t>(*status));
            WireResponse wire = wire_response(rejection, version, false, http_date());
            WireCursor cursor(wire, false);
            if (write_at_once(session.stream.socket(), cursor) && !cursor.done()) {
                (void)co_await write_rest(session, cursor, options.inactivity_timeout);
            }
        }
        co_return false;
    }
    bool keep_alive = reader.keep_alive();
    request::Request request;
    std::shared_ptr<BodyTurn> turn;
    if (reader.state() == RequestReader::State::done) {
        // The whole body came with the head.
        request = reader.take_request();
    } else {
        turn = std::make_shared<BodyTurn>(BodyTurn{session, reader, options, connection});
        request = reader.take_head();
        request.set_body(body::Body(std::make_unique<ConnectionBody>(turn)));
    }
    request.set_peer(peer);
    bool head = std::string_view(request.method()) == "HEAD";

    response::Response response = co_await state.service(std::move(request));
    if (turn) turn->open = false;
    // A connection that failed under the body (a timeout, a reset) has no one to answer.
    if (reader.state() == RequestReader::State::failed && !reader.rejection()) co_return false;
    // The bytes of a body left unread can't be told from the next request's: unless they have all
    // arrived already, the connection closes after this response.
    bool whole = finish_unread_body(session, reader);
    keep_alive = keep_alive && whole && !connection.closing.load() && !asks_to_close(response);
    // Kept until the write ends: it tells, or by being dropped unsent, how the response went out.
    auto on_sent = response.take_on_sent();
    if (auto streamed = response.extensions().remove<response::StreamedBody>(); streamed && !head) {
        bool written = co_await write_streamed(session, response, version, keep_alive, *streamed, options.inactivity_timeout);
        if (on_sent) on_sent(written);
        co_return written && streamed->length && keep_alive;
    }
    WireResponse wire = wire_response(response, version, keep_alive, http_date());
    WireCursor cursor(wire, head);
    bool written = write_at_once(session.stream.socket(), cursor);
    if (written && !cursor.done()) written = co_await write_rest(session, cursor, options.inactivity_timeout);
    if (on_sent) on_sent(written);
    co_return written && keep_alive;
}

// Ends the connection so that the client reads all it was sent: the sending side closes first,
// and what the client still sends is read and dropped until it closes too or `linger` passes.
// Closing with bytes unread makes the kernel send a reset, which a client whose request raced the
// close sees as an error, and which can destroy a last response the client has not read yet.
task::Task<void> close_gracefully(Session& session, std::chrono::milliseconds linger) {
    boost::system::error_code ec;
    session.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (!ec && !session.forced) {
        session.stream.expires_after(linger);
        for (;;) {
            session.buffer.clear();
            auto [read_error, n] = co_await session.stream.async_read_some(session.buffer.prepare(kReadSize), kAsTuple);
            if (read_error) break;
        }
    }
    session.stream.close();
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

    // Writes are tried at once before they wait (see `write_at_once`).
    socket.non_blocking(true, ec);
    Session session(std::move(socket));
    ClearClose clear{connection};
    connection.close = [&session](bool force) { session.close(force); };
    {
        std::lock_guard lock(state.mutex);
        connection.executor = executor;
        if (state.forced) co_return;
    }
    while (co_await serve_one(session, state, connection, peer)) {
    }
    co_await close_gracefully(session, state.options.linger_timeout);
}

}  // namespace halvern::http::server
