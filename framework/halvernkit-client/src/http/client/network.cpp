/*
 * Sends HTTP/1.1 requests with Boost.Beast coroutines over plain or TLS connections, reusing idle
 * connections per worker io_context. Platform::send bounds the whole attempt, send_all follows
 * redirects hop by hop, and send_hop tries pooled connections before connecting afresh.
 * exchange_on writes the request and reads the response head, and NetworkBody then hands out the
 * body piece by piece through read_piece. A connection returns to its worker's IdlePool only after
 * its body was read to the end on a keep-alive response; any failure destroys it. Each Platform
 * builds its TLS context once, on its first https connection.
 */
#include "http/client/network.hpp"

#include "http/client/redirect.hpp"

#include <halvern/task/context_executor.hpp>
#include <halvern/task/within.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <tuple>

namespace halvern::http::client::detail {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// Every await returns its error_code in a tuple instead of throwing, so each transport failure
// comes back as a Failure value.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// The response head (status line plus fields) may take at most 64 KiB.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// The size of the body scratch area, and of each read_some request.
constexpr std::size_t kChunkBuffer = 16 * 1024;

using redirect::Target;

// One connection, plain or TLS, with its read buffer.
struct Connection {
    // connect sets exactly one of plain and tls.
    std::optional<beast::tcp_stream> plain;
    std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> tls;
    beast::flat_buffer buffer;
    // Where the parser puts body bytes; kept with the connection so a read allocates nothing.
    std::array<char, kChunkBuffer> scratch;
    // Stamped by give_back and compared with the idle timeout in IdlePool::take.
    Clock::time_point idle_since{};

    // The TCP layer of either kind, so connecting and deadlines act on the same socket for plain
    // and TLS.
    beast::tcp_stream& tcp() { return tls ? beast::get_lowest_layer(*tls) : *plain; }
    // A set expiry makes a pending operation fail with a timeout; nullopt clears it so nothing
    // fires while the connection sits idle.
    void set_deadline(std::optional<Clock::time_point> deadline) {
        if (deadline) {
            tcp().expires_at(*deadline);
        } else {
            tcp().expires_never();
        }
    }
};

using ConnectionPtr = std::unique_ptr<Connection>;

// The idle connections of one worker, kept by its io_context as one of its services: they go
// with the io_context they were opened on, and never outlive it, whatever client they belong to.
class IdlePool final : public asio::execution_context::service {
public:
    using key_type = IdlePool;
    // The service id that use_service needs; key_type tells asio to look this class up by it.
    static inline asio::execution_context::id id;

    explicit IdlePool(asio::execution_context& context) : asio::execution_context::service(context) {}

    // Takes from the back, so the most recently returned connection is reused first. Older entries
    // it pops on the way are destroyed. With a timeout of 90s, a connection returned 100s ago is
    // closed, and the next one is tried.
    ConnectionPtr take(std::uint64_t platform, const std::string& origin, std::chrono::nanoseconds idle_timeout) {
        std::lock_guard lock(mutex_);
        auto found = idle_.find({platform, origin});
        if (found == idle_.end()) return nullptr;
        auto now = Clock::now();
        while (!found->second.empty()) {
            ConnectionPtr connection = std::move(found->second.back());
            found->second.pop_back();
            if (now - connection->idle_since < idle_timeout) return connection;
        }
        return nullptr;
    }

    // When the list already holds max_idle connections, the one given back is destroyed instead;
    // max_idle 0 pools nothing.
    void give_back(std::uint64_t platform, const std::string& origin, ConnectionPtr connection, std::size_t max_idle) {
        std::lock_guard lock(mutex_);
        auto& list = idle_[{platform, origin}];
        if (list.size() < max_idle) list.push_back(std::move(connection));
    }

private:
    // Runs when the io_context shuts down, so pooled sockets close while the context they were
    // opened on still exists.
    void shutdown() override {
        std::lock_guard lock(mutex_);
        idle_.clear();
    }

    // Guards idle_ for callers on any thread.
    std::mutex mutex_;
    // Keyed by platform id as well as origin, so two platforms never share a connection.
    std::map<std::pair<std::uint64_t, std::string>, std::vector<ConnectionPtr>> idle_;
};

// Starts at 1; each Platform::Impl draws the next value when it is constructed.
std::atomic<std::uint64_t> g_next_platform{1};

}  // namespace

struct Platform::Impl {
    PlatformOptions options;
    std::uint64_t id = g_next_platform.fetch_add(1);
    // Guards the one-time build of tls and tls_failure.
    std::once_flag tls_once;
    std::unique_ptr<ssl::context> tls;
    std::optional<std::string> tls_failure;

    ssl::context* tls_context();
    ConnectionPtr take(const std::string& origin, asio::execution_context* worker);
    void give_back(const std::string& origin, asio::execution_context* worker, ConnectionPtr connection);
};

ssl::context* Platform::Impl::tls_context() {
    // Built on the first https connection: a run that makes none never loads the system roots.
    std::call_once(tls_once, [this] {
        auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
        // Refuses anything older than TLS 1.2.
        SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
        error_code code;
        context->set_default_verify_paths(code);
        for (const std::string& pem : options.root_certificates) {
            context->add_certificate_authority(asio::buffer(pem), code);
            // The message of the last unreadable certificate is kept. The context is still stored,
            // but connect refuses every https target while this is set.
            if (code) tls_failure = fmt::format("a root certificate can't be read: {}", code.message());
        }
        // The handshake fails on a certificate that doesn't chain to a loaded root; the name check
        // is added per connection in connect.
        context->set_verify_mode(ssl::verify_peer);
        tls = std::move(context);
    });
    return tls.get();
}

ConnectionPtr Platform::Impl::take(const std::string& origin, asio::execution_context* worker) {
    // The pool lives on the worker's io_context; use_service creates it on first use.
    return asio::use_service<IdlePool>(*worker).take(id, origin, options.pool_idle_timeout);
}

void Platform::Impl::give_back(const std::string& origin, asio::execution_context* worker, ConnectionPtr connection) {
    // The expiry is cleared so an old deadline can't fire on a pooled socket; the next exchange
    // sets its own.
    connection->idle_since = Clock::now();
    connection->set_deadline(std::nullopt);
    asio::use_service<IdlePool>(*worker).give_back(id, origin, std::move(connection), options.pool_max_idle_per_host);
}

namespace {

// The worker's own executor, without the task's locals, so that a pooled connection keeps no
// task alive; the same io_context, so its operations stay on the worker that opened it.
asio::any_io_executor plain_executor(const asio::any_io_executor& executor) {
    // Unwraps the task executor to the bare io_context executor it wraps; any other executor is
    // used as it is.
    if (const auto* wrapped = executor.target<task::ContextExecutor<asio::io_context::executor_type>>()) {
        return wrapped->inner();
    }
    return executor;
}

// The io_context behind the executor, which selects the IdlePool to use.
asio::execution_context* worker_of(const asio::any_io_executor& executor) {
    return &asio::query(executor, asio::execution::context);
}

// The errors that a pooled connection closed by the server produces on reuse; send_hop reacts to
// them by trying another connection.
bool is_stale_connection_error(const error_code& code) {
    return code == bhttp::error::end_of_stream || code == asio::error::eof || code == asio::error::connection_reset ||
           code == asio::error::broken_pipe || code == ssl::error::stream_truncated;
}

// A failure on the way: a transport code, or a ready-made error.
struct Failure {
    // Either a transport code, or an error that is already built; to_error prefers the error when
    // both are present.
    error_code code;
    std::optional<error::Error> error;
};

template <class T>
using Outcome = std::expected<T, Failure>;

task::Task<Outcome<ConnectionPtr>> connect(Platform::Impl& impl, const Target& target,
                                           std::optional<Clock::time_point> deadline) {
    asio::any_io_executor executor = plain_executor(co_await asio::this_coro::executor);
    std::optional<Clock::time_point> connect_deadline = deadline;
    // A zero connect_timeout adds no limit. Otherwise the earlier limit wins: with 10s left on the
    // deadline and a 3s connect timeout, connect and handshake must finish within 3s.
    if (impl.options.connect_timeout != std::chrono::nanoseconds(0)) {
        auto limit = Clock::now() + impl.options.connect_timeout;
        if (!connect_deadline || limit < *connect_deadline) connect_deadline = limit;
    }
    tcp::resolver resolver(executor);
    // The resolve runs before any stream expiry is set, so only the bound around Platform::send
    // limits it.
    auto [resolve_code, endpoints] = co_await resolver.async_resolve(target.host, target.port, kTuple);
    if (resolve_code) co_return std::unexpected(Failure{resolve_code, std::nullopt});
    auto connection = std::make_unique<Connection>();
    if (target.https) {
        ssl::context* context = impl.tls_context();
        // One unreadable root certificate makes every https connect of this platform fail with
        // InvalidRequest.
        if (impl.tls_failure) {
            co_return std::unexpected(Failure{{}, error::Error(error::InvalidRequest::make("the HTTP client couldn't be created")
                                                                  .with_source(halvern::error::make_dyn(
                                                                      halvern::error::Message{*impl.tls_failure})))});
        }
        connection->tls = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(executor, *context);
        SSL* handle = connection->tls->native_handle();
        if (target.host_is_ip) {
            // An address is checked against the certificate's IP entries and sends no SNI.
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), target.host.c_str());
        } else {
            // A host name is sent as SNI and is also required to match the certificate during the
            // handshake.
            SSL_set_tlsext_host_name(handle, target.host.c_str());
            SSL_set1_host(handle, target.host.c_str());
        }
    } else {
        connection->plain.emplace(executor);
    }
    // This limit covers the TCP connect and the TLS handshake.
    connection->set_deadline(connect_deadline);
    auto [connect_code, endpoint] = co_await connection->tcp().async_connect(endpoints, kTuple);
    if (connect_code) co_return std::unexpected(Failure{connect_code, std::nullopt});
    // Turns off Nagle's algorithm, so a small request is sent without delay.
    connection->tcp().socket().set_option(tcp::no_delay(true));
    if (connection->tls) {
        auto [handshake_code] = co_await connection->tls->async_handshake(ssl::stream_base::client, kTuple);
        if (handshake_code) co_return std::unexpected(Failure{handshake_code, std::nullopt});
    }
    // From here on, only the overall deadline applies, or none at all.
    connection->set_deadline(deadline);
    co_return connection;
}

// The head of a response, read with its parser still holding the connection's position.
struct Head {
    std::unique_ptr<bhttp::response_parser<bhttp::buffer_body>> parser;
};

template <class Stream>
task::Task<error_code> write_request(Stream& stream, bhttp::request<bhttp::string_body>& request) {
    auto [code, written] = co_await bhttp::async_write(stream, request, kTuple);
    co_return code;
}

template <class Stream>
task::Task<error_code> read_head(Stream& stream, beast::flat_buffer& buffer,
                                 bhttp::response_parser<bhttp::buffer_body>& parser) {
    auto [code, read] = co_await bhttp::async_read_header(stream, buffer, parser, kTuple);
    co_return code;
}

// Reads the next piece of the body into `out`; false at its end. The parser is fed by hand so
// that whatever body bytes one read brings are handed on at once, without waiting for the rest
// of a chunk's framing.
template <class Stream>
task::Task<Outcome<bool>> read_piece(Stream& stream, beast::flat_buffer& buffer, std::array<char, kChunkBuffer>& piece,
                                     bhttp::response_parser<bhttp::buffer_body>& parser, std::string& out) {
    // Pieces are parsed from the buffer first. With "5\r\nhel" buffered, put consumes all of it
    // and writes "hel" into piece, so got is 3 and true comes back. need_buffer means piece is
    // full, and need_more means more input is needed; neither one is a failure.
    while (!parser.is_done()) {
        if (buffer.size() > 0) {
            parser.get().body().data = piece.data();
            parser.get().body().size = piece.size();
            error_code code;
            std::size_t used = parser.put(buffer.data(), code);
            buffer.consume(used);
            std::size_t got = piece.size() - parser.get().body().size;
            out.append(piece.data(), got);
            if (code && code != bhttp::error::need_more && code != bhttp::error::need_buffer) {
                co_return std::unexpected(Failure{code, std::nullopt});
            }
            if (got > 0) co_return true;
            // Input was used but no body bytes came out, for example a chunk-size line only, so
            // parsing continues before reading again.
            if (used > 0 && code != bhttp::error::need_more) continue;
        }
        // Waits for up to 16 KiB more from the socket.
        auto [code, read] = co_await stream.async_read_some(buffer.prepare(kChunkBuffer), kTuple);
        buffer.commit(read);
        if (code == asio::error::eof || code == ssl::error::stream_truncated) {
            // The end of a body that runs to the connection's close.
            error_code ended;
            // If the body is delimited by the close, this finishes it and the loop ends. If the
            // body had a length still unmet, put_eof reports a partial message, which is returned
            // as a failure.
            parser.put_eof(ended);
            if (ended) co_return std::unexpected(Failure{ended, std::nullopt});
            continue;
        }
        if (code) co_return std::unexpected(Failure{code, std::nullopt});
    }
    co_return false;
}

task::Task<Outcome<bool>> next_piece(Connection& connection, bhttp::response_parser<bhttp::buffer_body>& parser,
                                     std::string& out) {
    if (connection.tls) {
        auto reading = read_piece(*connection.tls, connection.buffer, connection.scratch, parser, out);
        co_return co_await std::move(reading);
    }
    auto reading = read_piece(*connection.plain, connection.buffer, connection.scratch, parser, out);
    co_return co_await std::move(reading);
}

Headers headers_of(const bhttp::response_parser<bhttp::buffer_body>& parser) {
    Headers headers;
    // Every field is copied, duplicates included, with names lowered by append.
    for (const auto& field : parser.get()) {
        headers.append(std::string_view(field.name_string().data(), field.name_string().size()),
                       std::string(field.value()));
    }
    return headers;
}

// One exchange on one connection: the request written and the head read.
struct Exchanged {
    ConnectionPtr connection;
    std::unique_ptr<bhttp::response_parser<bhttp::buffer_body>> parser;
};

task::Task<Outcome<Exchanged>> exchange_on(ConnectionPtr connection, bhttp::request<bhttp::string_body>& request,
                                           std::optional<Clock::time_point> deadline) {
    // One deadline covers both the write and the read of the head.
    connection->set_deadline(deadline);
    // One awaitable per statement: g++ 12 miscompiles a co_await inside a conditional expression.
    error_code code;
    if (connection->tls) {
        auto writing = write_request(*connection->tls, request);
        code = co_await std::move(writing);
    } else {
        auto writing = write_request(*connection->plain, request);
        code = co_await std::move(writing);
    }
    if (code) co_return std::unexpected(Failure{code, std::nullopt});
    auto parser = std::make_unique<bhttp::response_parser<bhttp::buffer_body>>();
    parser->header_limit(kHeaderLimit);
    // Bodies are bounded by the request's own size limit, not by the parser's default.
    parser->body_limit(boost::none);
    // A HEAD response has no body even when it carries Content-Length, so the parser is told to
    // stop after the head.
    if (request.method() == bhttp::verb::head) parser->skip(true);
    if (connection->tls) {
        auto reading = read_head(*connection->tls, connection->buffer, *parser);
        code = co_await std::move(reading);
    } else {
        auto reading = read_head(*connection->plain, connection->buffer, *parser);
        code = co_await std::move(reading);
    }
    if (code) co_return std::unexpected(Failure{code, std::nullopt});
    co_return Exchanged{std::move(connection), std::move(parser)};
}

// The body still on its connection; at its end a reusable connection goes back to the pool.
class NetworkBody final : public stream::LiveBody {
public:
    NetworkBody(std::shared_ptr<Platform::Impl> impl, std::string origin, asio::execution_context* worker, std::string url,
                Exchanged exchanged)
        : impl_(std::move(impl)),
          origin_(std::move(origin)),
          worker_(worker),
          url_(std::move(url)),
          exchanged_(std::move(exchanged)) {}

    task::Task<Result<std::optional<std::string>>> read_chunk(std::chrono::nanoseconds timeout) override;

    /// Reads without a limit of their own stay bounded by the attempt's deadline.
    void bound_by(std::optional<Clock::time_point> deadline) { outer_deadline_ = deadline; }

private:
    std::shared_ptr<Platform::Impl> impl_;
    std::string origin_;
    asio::execution_context* worker_;
    std::string url_;
    Exchanged exchanged_;
    // Used only by a read_chunk call that has no timeout of its own.
    std::optional<Clock::time_point> outer_deadline_;
};

error::Error to_error(std::string_view url, const Failure& failure) {
    if (failure.error) return *failure.error;
    // operation_aborted is what a read cancelled by the time bound reports, so it counts as a
    // timeout too.
    if (failure.code == beast::error::timeout || failure.code == asio::error::operation_aborted) {
        return error::ConnectionError::timed_out(url);
    }
    return error::ConnectionError::from_transport(url, std::error_code(failure.code));
}

// Points at read_chunk's locals and the body's state, so run_chunk can report into them.
struct ChunkWork {
    Connection* connection;
    bhttp::response_parser<bhttp::buffer_body>* parser;
    std::string* out;
    std::optional<Outcome<bool>>* result;
};

task::Task<void> run_chunk(ChunkWork work) {
    auto reading = next_piece(*work.connection, *work.parser, *work.out);
    *work.result = co_await std::move(reading);
}

task::Task<Result<std::optional<std::string>>> NetworkBody::read_chunk(std::chrono::nanoseconds timeout) {
    // The connection is reset at the end of the body and on any failure, so later calls just
    // report the end.
    if (!exchanged_.connection) co_return std::optional<std::string>();
    std::optional<Clock::time_point> deadline;
    // A timeout of zero, or of a year or more, sets no limit of its own.
    if (timeout != std::chrono::nanoseconds(0) && timeout < std::chrono::hours(24 * 365)) deadline = Clock::now() + timeout;
    std::string out;
    std::optional<Outcome<bool>> result;
    // Repeats until some bytes are gathered or the body ends.
    while (out.empty()) {
        // The socket expiry follows this call's deadline if it has one, otherwise the attempt's
        // deadline.
        exchanged_.connection->set_deadline(deadline ? deadline : outer_deadline_);
        result.reset();
        bool in_time = true;
        ChunkWork work{exchanged_.connection.get(), exchanged_.parser.get(), &out, &result};
        if (deadline) {
            auto bounded = task::within(*deadline - Clock::now(), run_chunk(work));
            in_time = co_await std::move(bounded);
        } else {
            auto reading = run_chunk(work);
            co_await std::move(reading);
        }
        // On a timeout or failure the connection is destroyed, since its position within the
        // response is lost.
        if (!in_time || !result) {
            exchanged_.connection.reset();
            co_return std::unexpected(error::ConnectionError::timed_out(url_));
        }
        if (!*result) {
            exchanged_.connection.reset();
            co_return std::unexpected(to_error(url_, result->error()));
        }
        if (!**result) break;
    }
    // The connection is given back only when the body is complete and the server allows
    // keep-alive; otherwise it is closed. This can happen in the same call that returns the last
    // bytes.
    if (exchanged_.parser->is_done()) {
        if (exchanged_.parser->keep_alive()) {
            impl_->give_back(origin_, worker_, std::move(exchanged_.connection));
        } else {
            exchanged_.connection.reset();
        }
    }
    // An empty result means the body has ended.
    if (out.empty()) co_return std::optional<std::string>();
    co_return std::optional<std::string>(std::move(out));
}

using redirect::Hop;

// The hop's body moves into the request for the exchange; the caller puts it back afterwards, for
// a redirect that sends it again. A large body is never held twice.
bhttp::request<bhttp::string_body> build_request(Hop& hop, const Target& target) {
    bhttp::request<bhttp::string_body> request;
    request.method_string(hop.method);
    request.target(target.path_and_query);
    // 11 means HTTP/1.1.
    request.version(11);
    request.set(bhttp::field::host, target.host_header);
    // Hop headers are added after Host, in their stored order, with names already lowered.
    for (const Headers::Entry& entry : hop.headers.entries()) request.insert(entry.name, entry.value);
    request.body() = std::move(hop.body);
    return request;
}

struct SendWork {
    std::shared_ptr<Platform::Impl> impl;
    std::shared_ptr<const OutgoingRequest> request;
    std::optional<Clock::time_point> deadline;
    std::optional<Result<stream::StreamedResponse>>* result;
};

task::Task<Outcome<Exchanged>> send_hop(Platform::Impl& impl, const Target& target, asio::execution_context* worker,
                                        bhttp::request<bhttp::string_body>& request,
                                        std::optional<Clock::time_point> deadline) {
    // A pooled connection the server has closed meanwhile fails at once; then a fresh one is made.
    while (ConnectionPtr pooled = impl.take(target.origin, worker)) {
        auto reusing = exchange_on(std::move(pooled), request, deadline);
        Outcome<Exchanged> reused = co_await std::move(reusing);
        if (reused || !is_stale_connection_error(reused.error().code)) co_return reused;
    }
    // A fresh connection gets one attempt; its failure is returned as it is.
    auto connecting = connect(impl, target, deadline);
    Outcome<ConnectionPtr> fresh = co_await std::move(connecting);
    if (!fresh) co_return std::unexpected(std::move(fresh).error());
    auto exchanging = exchange_on(std::move(*fresh), request, deadline);
    co_return co_await std::move(exchanging);
}

task::Task<Result<stream::StreamedResponse>> send_all(std::shared_ptr<Platform::Impl> impl,
                                                      std::shared_ptr<const OutgoingRequest> request,
                                                      std::optional<Clock::time_point> deadline) {
    // Connections are taken from, and given back to, this worker's pool only.
    asio::execution_context* worker = worker_of(co_await asio::this_coro::executor);
    // Encodes the body; the headers it yields replace request headers of the same name.
    Result<body::Wire> wire = body::apply(request->body, request->method, request->headers);
    if (!wire) co_return std::unexpected(std::move(wire).error());
    Hop hop{request->method, request->url, request->headers, std::move(wire->bytes)};
    for (const Headers::Entry& entry : wire->headers.entries()) hop.headers.insert(entry.name, entry.value);
    for (std::size_t redirects = 0;; ++redirects) {
        std::optional<Target> target = redirect::target_of(hop.url);
        // The error shows the URL without its credentials.
        if (!target) co_return std::unexpected(error::InvalidRequest::make(fmt::format(
            "the HTTP request's URL `{}` isn't valid", error::url_without_credentials(hop.url))));
        bhttp::request<bhttp::string_body> wire_request = build_request(hop, *target);
        auto hopping = send_hop(*impl, *target, worker, wire_request, deadline);
        Outcome<Exchanged> exchanged = co_await std::move(hopping);
        // The body is moved back before the error check, so the hop keeps it on failure as well as
        // for a redirect that resends it.
        hop.body = std::move(wire_request.body());
        if (!exchanged) co_return std::unexpected(to_error(hop.url, exchanged.error()));
        auto& parser = *exchanged->parser;
        unsigned status = parser.get().result_int();
        Headers headers = headers_of(parser);
        std::optional<redirect::Next> next =
            redirect::next_of(hop, *target, status, headers.get("location"), impl->options.max_redirects);
        if (next) {
            // redirects counts the hops already followed: with max_redirects 3, three redirects
            // are followed and the fourth is refused.
            if (redirects >= impl->options.max_redirects) {
                co_return std::unexpected(error::ConnectionError::other(
                    hop.url, fmt::format("stopped after {} redirects", impl->options.max_redirects)));
            }
            // The redirect's own body is dropped with its connection, unless it is empty.
            std::string ignored;
            // On keep-alive, the redirect body is drained for reuse. Once more than 64 KiB has
            // been read, or a read fails, the connection is no longer reusable.
            bool reusable = parser.keep_alive();
            while (reusable) {
                auto draining = next_piece(*exchanged->connection, parser, ignored);
                Outcome<bool> more = co_await std::move(draining);
                if (!more) {
                    reusable = false;
                    break;
                }
                if (!*more) break;
                if (ignored.size() > 64 * 1024) reusable = false;
            }
            // A connection that isn't given back is closed when exchanged goes out of scope at
            // continue.
            if (reusable && parser.is_done()) impl->give_back(target->origin, worker, std::move(exchanged->connection));
            redirect::follow(hop, *target, status, std::move(*next));
            continue;
        }
        std::size_t limit = request->max_body_size;
        // A limit of 0 means no limit. Only a declared Content-Length can be checked here; the
        // limit is also handed to StreamedResponse.
        if (limit != 0) {
            auto length = parser.content_length();
            if (length && *length > limit) {
                co_return std::unexpected(error::ConnectionError::body_too_large(hop.url, limit));
            }
        }
        auto body = std::make_unique<NetworkBody>(impl, target->origin, worker, hop.url, std::move(*exchanged));
        // The caller reads the body later; the attempt's deadline doesn't bound those reads, and
        // request->timeout is handed on for them.
        if (request->stream) {
            co_return stream::StreamedResponse(static_cast<std::uint16_t>(status), std::move(headers), hop.url,
                                               std::move(body), request->timeout, limit);
        }
        // Read whole within the same deadline: the chunk reads get no limit of their own.
        body->bound_by(deadline);
        // Zero timeout here means read_chunk sets no deadline of its own and falls back to the one
        // set by bound_by.
        stream::StreamedResponse live(static_cast<std::uint16_t>(status), std::move(headers), hop.url,
                                      std::move(body), std::chrono::nanoseconds(0), limit);
        Result<Response> whole = co_await std::move(live).collect();
        if (!whole) co_return std::unexpected(std::move(whole).error());
        co_return stream::StreamedResponse::from_response(std::move(*whole));
    }
}

task::Task<void> run_send(SendWork work) {
    auto sending = send_all(std::move(work.impl), std::move(work.request), work.deadline);
    *work.result = co_await std::move(sending);
}

}  // namespace

// The id is drawn when Impl is constructed, before the options are assigned.
Platform::Platform(PlatformOptions options) : impl_(std::make_shared<Impl>()) { impl_->options = std::move(options); }

Platform::~Platform() = default;

task::Task<Result<stream::StreamedResponse>> Platform::send(std::shared_ptr<const OutgoingRequest> request,
                                                            std::chrono::nanoseconds limit) {
    std::optional<Result<stream::StreamedResponse>> result;
    std::optional<Clock::time_point> deadline;
    // The same rule as in read_chunk: a limit of zero, or of a year or more, means no deadline.
    if (limit != std::chrono::nanoseconds(0) && limit < std::chrono::hours(24 * 365)) deadline = Clock::now() + limit;
    std::string url = request->url;
    SendWork work{impl_, std::move(request), deadline, &result};
    if (!deadline) {
        auto sending = run_send(std::move(work));
        co_await std::move(sending);
    } else {
        auto bounded = task::within(limit, run_send(std::move(work)));
        // within reports false when the time ran out before the send finished.
        bool in_time = co_await std::move(bounded);
        if (!in_time) co_return std::unexpected(error::ConnectionError::timed_out(url));
    }
    // A send that ended without leaving a result is reported as a timeout as well.
    if (!result) co_return std::unexpected(error::ConnectionError::timed_out(url));
    co_return std::move(*result);
}

std::shared_ptr<Platform> build_platform(std::chrono::nanoseconds connect_timeout,
                                         const std::vector<ClientOption>& client_options,
                                         const std::vector<ClientOption>& request_options) {
    PlatformOptions options;
    options.connect_timeout = connect_timeout;
    // Options apply in order, client ones first and then request ones, so a later option wins on
    // the same field, including connect_timeout.
    for (const ClientOption& option : client_options) options = (*option)(std::move(options));
    for (const ClientOption& option : request_options) options = (*option)(std::move(options));
    return std::make_shared<Platform>(std::move(options));
}

}  // namespace halvern::http::client::detail
