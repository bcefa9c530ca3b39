#include <halvern/foundation/cloud/socket.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace halvern::foundation::cloud {

namespace {
// The same value bounds the connect poll and, turned into whole seconds, the send timeout.
constexpr int kTimeoutMs = 2000;

SocketError os_error(int code) {
    return SocketError{std::strerror(code)};
}

std::expected<void, SocketError> set_write_timeout(int fd) {
    timeval timeout{kTimeoutMs / 1000, 0};
    // With `SO_SNDTIMEO` set, a blocked send fails with EAGAIN once the timeout passes, and
    // `write_all` turns that into ETIMEDOUT.
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
        return std::unexpected(os_error(errno));
    }
    return {};
}

// A connect that gives up after the timeout: non-blocking connect, then poll for writability.
std::expected<Connection, SocketError> connect_with_timeout(const addrinfo& address) {
    // Non-blocking, so the connect returns at once with EINPROGRESS and the wait is bounded by the
    // poll. The close-on-exec flag keeps child processes from inheriting the descriptor.
    int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                      address.ai_protocol);
    if (fd < 0) return std::unexpected(os_error(errno));
    // From here the descriptor belongs to `connection`, so every early return closes it.
    Connection connection(fd);
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return std::unexpected(os_error(errno));
        pollfd waiting{fd, POLLOUT, 0};
        int ready = ::poll(&waiting, 1, kTimeoutMs);
        // A poll result of 0 means the timeout passed with the connect still pending.
        if (ready == 0) return std::unexpected(os_error(ETIMEDOUT));
        if (ready < 0) return std::unexpected(os_error(errno));
        int failure = 0;
        socklen_t length = sizeof failure;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length);
        // `SO_ERROR` reports whether the pending connect succeeded, and a nonzero value is the
        // connect's own errno.
        if (failure != 0) return std::unexpected(os_error(failure));
    }
    // Switches back to blocking mode, so sends wait and are bounded only by the send timeout.
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (auto timeout = set_write_timeout(fd); !timeout) return std::unexpected(timeout.error());
    return connection;
}

std::expected<Connection, SocketError> connect_tcp(std::string_view target) {
    // This error is returned when no address is found or the target has no colon.
    SocketError last{fmt::format("`{}` has no address", target)};
    // Splits at the last colon, so "[::1]:9000" gives the host "[::1]" and the port "9000", and
    // the brackets are stripped next.
    auto colon = target.rfind(':');
    if (colon == std::string_view::npos) return std::unexpected(last);
    std::string host(target.substr(0, colon));
    std::string port(target.substr(colon + 1));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    // Only the socket type is fixed, so both IPv4 and IPv6 results are tried.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        return std::unexpected(SocketError{::gai_strerror(rc)});
    }
    std::expected<Connection, SocketError> result = std::unexpected(last);
    // Addresses are tried in the order the lookup returned them. The first success is kept, and if
    // all fail the last address's error is returned.
    for (addrinfo* address = found; address != nullptr; address = address->ai_next) {
        result = connect_with_timeout(*address);
        if (result) break;
    }
    ::freeaddrinfo(found);
    return result;
}

std::expected<Connection, SocketError> connect_unix(std::string_view path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be non-empty and shorter than `sun_path`, so the zeroed address still ends in
    // a null byte.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return std::unexpected(SocketError{fmt::format("`{}` isn't a usable socket path", path)});
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(os_error(errno));
    Connection connection(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return std::unexpected(os_error(errno));
    }
    if (auto timeout = set_write_timeout(fd); !timeout) return std::unexpected(timeout.error());
    return connection;
}
}  // namespace

// Closes the descriptor it holds before taking the other's. The other is left at -1, so its
// destructor closes nothing.
Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<void, SocketError> Connection::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // A send interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_error(errno == EAGAIN ? ETIMEDOUT : errno));
        // A partial send moves past the bytes already written and loops for the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<Connection, SocketError> Socket::connect() const {
    std::string_view address = address_;
    if (address.starts_with("tcp://")) return connect_tcp(address.substr(6));
    if (address.starts_with("unix://")) return connect_unix(address.substr(7));
    return std::unexpected(SocketError{fmt::format("`{}` is a Unix socket", address)});
}

std::expected<void, SocketError> Socket::write_line(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    std::expected<void, SocketError> result;
    // A failed write on the live connection falls through to a reconnect, and the line is written
    // again in full.
    if (live_ && live_->write_all(bytes)) {
        result = {};
    } else {
        live_.reset();
        auto fresh = connect();
        if (!fresh) {
            result = std::unexpected(fresh.error());
        } else if (auto written = fresh->write_all(bytes); !written) {
            result = std::unexpected(written.error());
        } else {
            // A new connection is kept only after the line was written on it.
            live_.emplace(std::move(*fresh));
            result = {};
        }
    }
    // `dropped_` limits the notice to one per run of failures, and a success resets it.
    if (result) {
        dropped_ = false;
    } else if (!dropped_) {
        dropped_ = true;
        std::string notice = fmt::format("Halvern Cloud: EVENTS_DROPPED `{}` can't be written: {}\n",
                                         address_, result.error().message);
        std::fwrite(notice.data(), 1, notice.size(), stderr);
    }
    return result;
}

std::expected<int, SocketError> Socket::child_output(const Connection& connection) {
    // Returns a close-on-exec duplicate that the caller owns, while the original descriptor stays
    // with `connection`.
    int fd = ::fcntl(connection.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(os_error(errno));
    return fd;
}

}  // namespace halvern::foundation::cloud
