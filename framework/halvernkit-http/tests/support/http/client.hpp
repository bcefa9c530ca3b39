#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace halvern::testing_http {

/// One parsed response as a test sees it; header names in lower case.
struct Reply {
    unsigned status = 0;
    std::multimap<std::string, std::string> headers;
    std::string body;

    std::optional<std::string> header(const std::string& name) const;
};

/// A blocking HTTP/1.1 client over one loopback connection, for tests: writes raw request text
/// and reads one response at a time. Throws on socket errors, and when a read waits longer than
/// `kPatience` (a server that never answers fails the test instead of hanging it).
class Client {
public:
    static constexpr std::chrono::seconds kPatience{20};

    /// A `receive_buffer` of some bytes keeps the kernel from taking much of what the server
    /// sends before the test reads it.
    explicit Client(std::uint16_t port, int receive_buffer = 0);
    ~Client();

    void send(const std::string& raw);
    /// Reads the next response; none when the server closed the connection first.
    std::optional<Reply> receive(bool head = false);
    /// `send` then `receive` of a GET (or another method) with a Host header.
    std::optional<Reply> request(const std::string& method, const std::string& target,
                                 const std::string& extra_headers = "");
    /// Whether the server has closed the connection (reads end of stream, or a reset).
    bool closed_by_server();
    /// Reads until the server closes; returns how many bytes came, none when it ended in a reset.
    std::optional<std::size_t> read_to_end();
    /// Closes the sending side: the server reads the end of the stream.
    void shutdown_send();
    /// The error the connection has met (a reset from the server), 0 for none.
    int pending_error();

private:
    void wait_readable();

    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    std::string buffer_;
};

}  // namespace halvern::testing_http
