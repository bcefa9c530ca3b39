#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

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
/// and reads one response at a time. Throws on socket errors.
class Client {
public:
    explicit Client(std::uint16_t port);
    ~Client();

    void send(const std::string& raw);
    /// Reads the next response; none when the server closed the connection first.
    std::optional<Reply> receive(bool head = false);
    /// `send` then `receive` of a GET (or another method) with a Host header.
    std::optional<Reply> request(const std::string& method, const std::string& target,
                                 const std::string& extra_headers = "");
    /// Whether the server has closed the connection (reads end of stream).
    bool closed_by_server();

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    std::string buffer_;
};

}  // namespace halvern::testing_http
