#pragma once

#include <halvern/http/server.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace halvern::http::server {

/// One open connection as the server sees it. `closing` may be set from any thread; everything
/// else is touched only on the connection's own executor, which runs one handler at a time.
struct Connection {
    std::atomic<bool> closing{false};
    // Set under the server's mutex once the connection's task runs; empty before.
    boost::asio::any_io_executor executor;
    // Set by the connection's task while it runs: closes the socket now (`force`), or ends the
    // connection when its request has not arrived whole.
    std::function<void(bool force)> close;
};

struct Server::State : std::enable_shared_from_this<Server::State> {
    State(boost::asio::any_io_executor executor, Options options);

    /// Takes a permit and registers a connection; none when the server is stopping.
    std::shared_ptr<Connection> open_connection();
    /// Unregisters a connection and gives its permit back.
    void close_connection(const std::shared_ptr<Connection>& connection);
    /// Whether a permit is free now (always with no limit).
    bool has_permit() const;
    /// Wakes the accept loop (a permit came free, a connection closed, the server is stopping);
    /// from any thread.
    void wake();

    // The accept loop and everything below up to `options` belong to `executor` (the one `run`
    // is awaited on; changed under `mutex`), which runs one handler at a time: a wake is posted
    // there, so it never falls between the loop's look at the shared state and its wait.
    boost::asio::any_io_executor executor;
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::steady_timer timer;
    bool wake_pending = false;
    bool accept_waiting = false;
    Options options;
    Service service;

    mutable std::mutex mutex;
    bool stopping = false;  // guarded by mutex
    bool forced = false;    // guarded by mutex: connections are cut off as they arrive
    std::uint64_t next_id = 0;
    std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> connections;  // guarded by mutex
};

/// Runs when a connection's task ends or is destroyed unfinished: closes the socket descriptor if
/// the task never took it over, unregisters the connection and frees its permit.
class ConnectionLease {
public:
    ConnectionLease(std::shared_ptr<Server::State> state, std::shared_ptr<Connection> connection, int fd) noexcept
        : state_(std::move(state)), connection_(std::move(connection)), fd_(fd) {}
    ConnectionLease(ConnectionLease&& other) noexcept;
    ConnectionLease& operator=(ConnectionLease&&) = delete;
    ~ConnectionLease();

    const std::shared_ptr<Server::State>& state() const noexcept { return state_; }
    const std::shared_ptr<Connection>& connection() const noexcept { return connection_; }
    /// The socket descriptor, handed over once to the socket that owns it from then on.
    int take_fd() noexcept { return std::exchange(fd_, -1); }

private:
    std::shared_ptr<Server::State> state_;
    std::shared_ptr<Connection> connection_;
    int fd_;
};

/// Serves one accepted connection until it closes.
task::Task<void> serve_connection(ConnectionLease lease, boost::asio::ip::tcp protocol);

}  // namespace halvern::http::server
