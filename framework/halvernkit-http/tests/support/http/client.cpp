/*
 * A blocking test client that speaks HTTP/1.1 over one loopback socket and parses responses with
 * Beast. Every socket read first polls with a deadline, so a silent server raises an error instead
 * of hanging the test. Bytes read past one response stay in buffer_; the next receive parses them
 * first, and closed_by_server and read_to_end take them into account, so pipelined replies are not
 * lost.
 */
#include "support/http/client.hpp"

#include <halvern/str/ascii.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

namespace halvern::testing_http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

std::optional<std::string> Reply::header(const std::string& name) const {
    auto found = headers.find(name);
    if (found == headers.end()) return std::nullopt;
    return found->second;
}

Client::Client(std::uint16_t port, int receive_buffer) : socket_(io_) {
    socket_.open(asio::ip::tcp::v4());
    // It is set before connect, while it can still shape the advertised window; 0 or less keeps
    // the system default.
    if (receive_buffer > 0) socket_.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    socket_.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
}

Client::~Client() {
    boost::system::error_code ec;
    socket_.close(ec);
}

void Client::send(const std::string& raw) { asio::write(socket_, asio::buffer(raw)); }

void Client::wait_readable() {
    pollfd ready{.fd = socket_.native_handle(), .events = POLLIN, .revents = 0};
    auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(kPatience);
    // poll returns 0 on timeout and -1 with errno set on failure; 1 means the socket is readable.
    int n = ::poll(&ready, 1, static_cast<int>(patience.count()));
    if (n == 0) throw std::runtime_error("the server sent nothing for " + std::to_string(kPatience.count()) + " s");
    if (n < 0) throw boost::system::system_error(errno, boost::system::system_category());
}

std::optional<Reply> Client::receive(bool head) {
    boost::beast::flat_buffer buffer;
    // Bytes left over from the previous response go in ahead of any new socket data.
    if (!buffer_.empty()) {
        auto space = buffer.prepare(buffer_.size());
        asio::buffer_copy(space, asio::buffer(buffer_));
        buffer.commit(buffer_.size());
        buffer_.clear();
    }
    bhttp::response_parser<bhttp::string_body> parser;
    // For HEAD the parser expects no body, even when a Content-Length is present.
    parser.skip(head);
    boost::system::error_code ec;
    while (!parser.is_done()) {
        if (buffer.size() != 0) {
            std::size_t used = parser.put(buffer.data(), ec);
            buffer.consume(used);
            if (ec == bhttp::error::need_more) ec = {};
            if (ec) throw boost::system::system_error(ec);
            if (parser.is_done()) break;
            // If the parser consumed something, it gets another pass over what is left; if it took
            // nothing, the loop falls through and reads more.
            if (used != 0) continue;
        }
        wait_readable();
        buffer.commit(socket_.read_some(buffer.prepare(64 * 1024), ec));
        // A reset, or an end of stream before any byte of this response, means the server closed
        // first, so there is no reply.
        if (ec == asio::error::connection_reset || (ec == asio::error::eof && !parser.got_some())) return std::nullopt;
        if (ec == asio::error::eof) {
            // End of stream in the middle of a response lets the parser finish a body that ends
            // with the connection; a truncated message makes put_eof report an error.
            parser.put_eof(ec);
            if (ec) throw boost::system::system_error(ec);
        } else if (ec) {
            throw boost::system::system_error(ec);
        }
    }
    auto data = buffer.data();
    // Whatever follows this response is kept for the next call.
    buffer_.assign(static_cast<const char*>(data.data()), data.size());
    auto message = parser.release();
    Reply reply;
    reply.status = message.result_int();
    for (const auto& field : message) {
        reply.headers.emplace(halvern::str::ascii::lower(field.name_string()), std::string(field.value()));
    }
    reply.body = std::move(message.body());
    return reply;
}

std::optional<Reply> Client::request(const std::string& method, const std::string& target,
                                     const std::string& extra_headers) {
    send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n");
    return receive(method == "HEAD");
}

bool Client::closed_by_server() {
    // Bytes already buffered show the server sent more, so the connection is not reported closed.
    if (!buffer_.empty()) return false;
    wait_readable();
    char byte;
    boost::system::error_code ec;
    std::size_t n = socket_.read_some(asio::buffer(&byte, 1), ec);
    // A byte that did arrive is kept, so a later receive still parses it.
    if (n == 1) buffer_.push_back(byte);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
}

std::optional<std::size_t> Client::read_to_end() {
    std::size_t total = buffer_.size();
    buffer_.clear();
    char chunk[64 * 1024];
    for (;;) {
        wait_readable();
        boost::system::error_code ec;
        total += socket_.read_some(asio::buffer(chunk), ec);
        if (ec == asio::error::eof) return total;
        if (ec == asio::error::connection_reset) return std::nullopt;
        if (ec) throw boost::system::system_error(ec);
    }
}

void Client::shutdown_send() { socket_.shutdown(asio::ip::tcp::socket::shutdown_send); }

int Client::pending_error() {
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket_.native_handle(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
}

}  // namespace halvern::testing_http
