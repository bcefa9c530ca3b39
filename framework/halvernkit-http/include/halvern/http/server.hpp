#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>

#include <halvern/task/task.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace halvern::http::server {

/// Answers one request. Called once per request, from the connection's task; it must not throw
/// (the HTTP kernel turns every failure into a response).
using Service = std::function<task::Task<response::Response>(request::Request)>;

struct Options {
    /// Connections open at once; none for no limit. The accept loop waits for a free permit
    /// before it accepts the next connection.
    std::optional<std::uint64_t> max_connections = 8192;
    /// A longer request body, declared or sent, fails to read with `body::LengthLimitExceeded`
    /// (none of it is taken once the limit is known), and the connection closes after the answer.
    std::size_t max_body_bytes = std::size_t{32} << 20;
    /// A longer request head is answered 431 and the connection closed.
    std::size_t max_header_bytes = std::size_t{64} << 10;
    /// How long a connection may take to send a request's head once it is waiting for one.
    std::chrono::milliseconds header_timeout = std::chrono::seconds(30);
    /// How long reading a request's body or writing a response may go on without a byte moving
    /// before the connection is cut.
    std::chrono::milliseconds inactivity_timeout = std::chrono::seconds(30);
    /// How long a closing connection goes on reading (and dropping) what the client still sends,
    /// so that the client sees the end of the stream instead of a reset that could destroy the
    /// last response before it reads it.
    std::chrono::milliseconds linger_timeout = std::chrono::seconds(1);
};

/// An HTTP/1.1 server on a bound listener. `run` accepts connections and serves each on a task of
/// its own (spawned on the current runtime, with the accept loop's locals) with keep-alive;
/// `shutdown` stops it gracefully (no new connections; one whose request has not fully arrived,
/// idle ones included, closed at once; busy ones closed after their response) and
/// `close_connections` cuts every connection off.
/// Destroying the server does both. `shutdown` and `close_connections` may be called from any
/// thread; `run` once.
class Server {
public:
    /// Resolves `host` and binds the first of its addresses that accepts a listener (port 0 picks a
    /// free port), with the caller's executor for accepting. Fails with the last bind error.
    [[nodiscard]] static task::Task<Result<Server>> bind(std::string host, std::uint16_t port,
                                                                     Options options = {});

    Server(Server&&) noexcept;
    Server& operator=(Server&&) noexcept;
    ~Server();

    /// The address the listener is bound to (with the port actually bound).
    [[nodiscard]] request::SocketAddress local_address() const;

    /// Accepts and serves until `shutdown`, then waits until every connection has closed. An
    /// accept failure other than a vanished peer or a lack of resources ends it with that error.
    /// Its executor must run one handler at a time (a runtime worker).
    [[nodiscard]] task::Task<Result<>> run(Service service);

    void shutdown();
    void close_connections();
    /// Connections open now.
    [[nodiscard]] std::size_t open_connections() const;

    struct State;

private:
    explicit Server(std::shared_ptr<State> state) noexcept;
    std::shared_ptr<State> state_;
};

}  // namespace halvern::http::server
