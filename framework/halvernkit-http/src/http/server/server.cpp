#include <halvern/http/server.hpp>

#include "http/server/state.hpp"

#include <halvern/task/spawn.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace halvern::http::server {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Out of descriptors or memory: give the other connections time to close before trying again.
constexpr std::chrono::seconds kResourceBackoff{1};

enum class AcceptFailure { retry_now, wait_readable, back_off, fatal };

AcceptFailure classify(int error) noexcept {
    switch (error) {
        case EAGAIN:
#if EAGAIN != EWOULDBLOCK
        case EWOULDBLOCK:
#endif
            return AcceptFailure::wait_readable;
        case EINTR:
        // The peer went away before it was accepted, or a network error that accept(2) passes on
        // for the new connection: that connection is lost, the listener is fine.
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return AcceptFailure::retry_now;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return AcceptFailure::back_off;
        default:
            return AcceptFailure::fatal;
    }
}

request::SocketAddress to_socket_address(const tcp::endpoint& endpoint) {
    return request::SocketAddress{endpoint.address(), endpoint.port()};
}

void set_no_delay(int fd) noexcept {
    int on = 1;
    // Only latency is at stake; a socket that refuses keeps Nagle's algorithm.
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

Server::State::State(asio::any_io_executor exec, Options opts)
    : executor(exec), acceptor(exec), timer(exec), options(std::move(opts)) {}

bool Server::State::has_permit() const {
    // The open connections are counted, not drawn from a semaphore, so the setting itself is the
    // bound, whatever its size. None or 0 is no cap.
    if (!options.max_connections || *options.max_connections == 0) return true;
    return connections.size() < *options.max_connections;
}

std::shared_ptr<Connection> Server::State::open_connection() {
    std::lock_guard lock(mutex);
    if (stopping) return nullptr;
    auto connection = std::make_shared<Connection>();
    connections.emplace(next_id++, connection);
    return connection;
}

void Server::State::close_connection(const std::shared_ptr<Connection>& connection) {
    {
        std::lock_guard lock(mutex);
        std::erase_if(connections, [&](const auto& entry) { return entry.second == connection; });
    }
    wake();
}

void Server::State::wake() {
    asio::any_io_executor loop;
    {
        std::lock_guard lock(mutex);
        loop = executor;
    }
    asio::post(loop, [state = shared_from_this()] {
        state->wake_pending = true;
        state->timer.cancel();
        if (state->accept_waiting) {
            boost::system::error_code ignored;
            state->acceptor.cancel(ignored);
        }
    });
}

ConnectionLease::ConnectionLease(ConnectionLease&& other) noexcept
    : state_(std::move(other.state_)), connection_(std::move(other.connection_)), fd_(std::exchange(other.fd_, -1)) {}

ConnectionLease::~ConnectionLease() {
    if (fd_ >= 0) ::close(fd_);
    if (state_) {
        connection_->close = nullptr;
        state_->close_connection(connection_);
    }
}

Server::Server(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;

Server::~Server() {
    if (state_) close_connections();
}

task::Task<Result<Server>> Server::bind(std::string host, std::uint16_t port, Options options) {
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto [resolve_error, results] =
        co_await resolver.async_resolve(host, std::to_string(port), tcp::resolver::passive, kTuple);
    if (resolve_error) co_return std::unexpected(error::Error::from_io_error(resolve_error));

    auto state = std::make_shared<State>(executor, std::move(options));
    boost::system::error_code last = asio::error::host_not_found;
    for (const auto& entry : results) {
        tcp::acceptor acceptor(executor);
        boost::system::error_code ec;
        tcp::endpoint endpoint = entry.endpoint();
        acceptor.open(endpoint.protocol(), ec);
        if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) acceptor.non_blocking(true, ec);
        if (!ec) {
            state->acceptor = std::move(acceptor);
            co_return Server(std::move(state));
        }
        last = ec;
    }
    co_return std::unexpected(error::Error::from_io_error(last));
}

request::SocketAddress Server::local_address() const {
    boost::system::error_code ec;
    auto endpoint = state_->acceptor.local_endpoint(ec);
    return to_socket_address(endpoint);
}

std::size_t Server::open_connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections.size();
}

namespace {

// Stops accepting and asks every connection to close: when idle (`force` false) or now.
void stop_connections(Server::State& state, bool force) {
    {
        std::lock_guard lock(state.mutex);
        state.stopping = true;
        if (force) state.forced = true;
        for (auto& [id, connection] : state.connections) {
            connection->closing.store(true);
            if (connection->executor) {
                asio::post(connection->executor, [connection, force] {
                    if (connection->close) connection->close(force);
                });
            }
        }
    }
    state.wake();
}

}  // namespace

void Server::shutdown() { stop_connections(*state_, false); }

void Server::close_connections() { stop_connections(*state_, true); }

namespace {

// Waits for the next wake (a freed permit, a closed connection, a stop) or for `timeout`.
task::Task<void> next_wake(Server::State& state,
                                asio::steady_timer::duration timeout = asio::steady_timer::duration::max()) {
    if (!state.wake_pending) {
        if (timeout == asio::steady_timer::duration::max()) state.timer.expires_at(asio::steady_timer::time_point::max());
        else state.timer.expires_after(timeout);
        co_await state.timer.async_wait(kTuple);
    }
    state.wake_pending = false;
}

// Waits until the listener has a connection to accept, or for the next wake.
task::Task<void> readable_or_wake(Server::State& state) {
    if (!state.wake_pending) {
        state.accept_waiting = true;
        co_await state.acceptor.async_wait(tcp::acceptor::wait_read, kTuple);
        state.accept_waiting = false;
    }
    state.wake_pending = false;
}

// Waits until a permit is free; false when the server stops first.
task::Task<bool> take_permit(Server::State& state) {
    for (;;) {
        {
            std::lock_guard lock(state.mutex);
            if (state.stopping) co_return false;
            if (state.has_permit()) co_return true;
        }
        co_await next_wake(state);
    }
}

// The next accepted socket, -1 when the server stops first, or the error that ends serving.
task::Task<Result<int>> accept_next(Server::State& state) {
    for (;;) {
        int fd = ::accept4(state.acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) co_return fd;
        int error = errno;
        switch (classify(error)) {
            case AcceptFailure::retry_now:
                break;
            case AcceptFailure::wait_readable:
                co_await readable_or_wake(state);
                break;
            case AcceptFailure::back_off:
                co_await next_wake(state, kResourceBackoff);
                break;
            case AcceptFailure::fatal:
                co_return std::unexpected(
                    error::Error::from_io_error(std::error_code(error, std::generic_category())));
        }
        std::lock_guard lock(state.mutex);
        if (state.stopping) co_return -1;
    }
}

// The accept loop, then the wait for the last connection. Holds the state, not the `Server`, which
// may be moved or dropped while this runs.
task::Task<Result<>> run_server(std::shared_ptr<Server::State> state, Service service) {
    state->service = std::move(service);
    tcp protocol = state->acceptor.local_endpoint().protocol();
    auto executor = co_await asio::this_coro::executor;
    if (executor != state->executor) {
        // The loop's waits and its wakes must share one executor: the listener moves to this one.
        std::lock_guard lock(state->mutex);
        boost::system::error_code ec;
        int fd = state->acceptor.release(ec);
        if (ec) co_return std::unexpected(error::Error::from_io_error(ec));
        state->acceptor = tcp::acceptor(executor, protocol, fd);
        state->acceptor.non_blocking(true, ec);
        state->timer = asio::steady_timer(executor);
        state->executor = executor;
    }
    Result<> outcome;
    while (co_await take_permit(*state)) {
        auto accepted = co_await accept_next(*state);
        if (!accepted) {
            outcome = std::unexpected(std::move(accepted).error());
            break;
        }
        if (*accepted < 0) break;
        set_no_delay(*accepted);
        auto connection = state->open_connection();
        if (!connection) {
            ::close(*accepted);
            break;
        }
        // Detached: the lease unregisters the connection however its task ends.
        (void)task::spawn(serve_connection(ConnectionLease(state, std::move(connection), *accepted), protocol));
    }
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
    stop_connections(*state, false);
    for (;;) {
        {
            std::lock_guard lock(state->mutex);
            if (state->connections.empty()) break;
        }
        co_await next_wake(*state);
    }
    co_return outcome;
}

}  // namespace

task::Task<Result<>> Server::run(Service service) {
    return run_server(state_, std::move(service));
}

}  // namespace halvern::http::server
