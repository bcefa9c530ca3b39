/*
 * Drives a running server from tests over one blocking loopback TCP connection. `request` writes a
 * minimal HTTP/1.1 request, and `receive` parses one response with Boost.Beast into a `Reply`
 * whose header names are lower-cased. Bytes read past one response, and the byte that
 * `closed_by_server` probes, are kept in `buffer_` and fed to the next `receive`, so back-to-back
 * responses are not lost.
 */
#include "support/http/client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace halvern::testing_http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

// Looks the name up exactly as given. Since `receive` stores lower-case keys, a mixed-case name
// finds nothing.
std::optional<std::string> Reply::header(const std::string& name) const {
    auto found = headers.find(name);
    if (found == headers.end()) return std::nullopt;
    return found->second;
}

Client::Client(std::uint16_t port) : socket_(io_) {
    // Connecting without an error code throws, so a refused connection fails the constructor
    // itself.
    socket_.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
}

Client::~Client() {
    boost::system::error_code ec;
    // The error-code overload keeps the destructor from throwing when the socket is already
    // closed.
    socket_.close(ec);
}

void Client::send(const std::string& raw) { asio::write(socket_, asio::buffer(raw)); }

std::optional<Reply> Client::receive(bool head) {
    boost::beast::flat_buffer buffer;
    // Leftover bytes from the previous read go first into the parse buffer, ahead of anything read
    // from the socket.
    if (!buffer_.empty()) {
        auto space = buffer.prepare(buffer_.size());
        asio::buffer_copy(space, asio::buffer(buffer_));
        buffer.commit(buffer_.size());
        buffer_.clear();
    }
    bhttp::response_parser<bhttp::string_body> parser;
    // A HEAD response announces a Content-Length but sends no body bytes, so the parser must not
    // wait for them.
    parser.skip(head);
    boost::system::error_code ec;
    bhttp::read(socket_, buffer, parser, ec);
    // If the server closes before a complete response arrives, the result is no reply rather than
    // an exception.
    if (ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset) {
        return std::nullopt;
    }
    if (ec) throw boost::system::system_error(ec);
    auto data = buffer.data();
    // Whatever the parser did not consume belongs to the next response, so it is saved.
    buffer_.assign(static_cast<const char*>(data.data()), data.size());
    auto message = parser.release();
    Reply reply;
    reply.status = message.result_int();
    for (const auto& field : message) {
        std::string name(field.name_string());
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        reply.headers.emplace(std::move(name), std::string(field.value()));
    }
    reply.body = std::move(message.body());
    return reply;
}

std::optional<Reply> Client::request(const std::string& method, const std::string& target,
                                     const std::string& extra_headers) {
    // The request ends with an empty line right after `extra_headers`, so every extra header must
    // carry its own trailing CRLF.
    send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n");
    return receive(method == "HEAD");
}

bool Client::closed_by_server() {
    // Unconsumed bytes show that the server sent more data, so the connection is not reported as
    // closed.
    if (!buffer_.empty()) return false;
    char byte;
    boost::system::error_code ec;
    // `read_some` blocks until one byte or the end of the stream arrives.
    std::size_t n = socket_.read_some(asio::buffer(&byte, 1), ec);
    // A byte that did arrive is kept for the next `receive` instead of being dropped.
    if (n == 1) buffer_.push_back(byte);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
}

}  // namespace halvern::testing_http
