#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace halvern::foundation::cloud {

/// Why the hosted platform's log socket couldn't take a line.
struct SocketError {
    std::string message;
};

/// An open stream connection to the collector; closes its descriptor when destroyed.
class Connection {
public:
    explicit Connection(int fd) noexcept : fd_(fd) {}
    Connection(Connection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Connection& operator=(Connection&& other) noexcept;
    ~Connection();

    int fd() const noexcept { return fd_; }
    /// Writes all bytes, within the connection's 2-second write timeout.
    std::expected<void, SocketError> write_all(std::string_view bytes);

private:
    int fd_;
};

/// The connection to the hosted platform's log collector, at "tcp://host:port" or
/// "unix:///path/to/socket". It never fails the code that logs: a line that can't be delivered
/// is dropped, and standard error hears of it once until a line gets through again.
class Socket {
public:
    explicit Socket(std::string address) : address_(std::move(address)) {}

    const std::string& address() const noexcept { return address_; }

    /// Writes one line (the caller supplies the line feed), on the live connection or else on a
    /// fresh one. Serialised by the socket's lock.
    std::expected<void, SocketError> write_line(std::string_view bytes);

    /// Opens a new connection: TCP with 2-second connect and write timeouts, or a Unix stream
    /// socket.
    std::expected<Connection, SocketError> connect() const;

    /// A descriptor a child process can write its output to (a duplicate of the connection's).
    static std::expected<int, SocketError> child_output(const Connection& connection);

private:
    std::string address_;
    std::mutex mutex_;
    std::optional<Connection> live_;
    bool dropped_ = false;
};

}  // namespace halvern::foundation::cloud
