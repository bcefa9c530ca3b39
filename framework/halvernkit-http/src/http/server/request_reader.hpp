#pragma once

#include <halvern/http/request.hpp>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace halvern::http::server {

/// Reads one request from the bytes a client sends, with no I/O of its own: a connection hands it
/// what arrives, a test or a fuzz harness any bytes at all. The head is checked as soon as it is
/// whole, before any of the body is taken: its framing (Transfer-Encoding, Content-Length), its
/// Host and its target, so that bytes of one request are never taken for another. Not movable.
class RequestReader {
public:
    enum class State {
        head,    // more of the head is needed
        body,    // the head is accepted; more of the body is needed
        done,    // the whole request is read: `take_request`
        failed,  // the request can't be read: `rejection`
    };

    RequestReader(std::size_t max_header_bytes, std::size_t max_body_bytes);
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    /// Takes what it can of `bytes` and returns how many it took; the rest belongs to what follows
    /// (a pipelined request) or waits for more to arrive. Takes nothing once done or failed.
    std::size_t put(std::string_view bytes);
    /// The client sends nothing more: a request not yet whole fails with no answer.
    void put_eof() noexcept;
    /// The connection gives up on the request (it closes): fails with no answer.
    void abandon() noexcept;

    [[nodiscard]] State state() const noexcept { return state_; }
    /// Whether any byte of the request has been taken.
    [[nodiscard]] bool got_some() const noexcept { return parser_.got_some(); }
    /// Once failed: the status that answers, or none when the connection just closes.
    [[nodiscard]] std::optional<unsigned> rejection() const noexcept { return rejection_; }
    /// Once the head is accepted: the HTTP version (10, 11).
    [[nodiscard]] unsigned version() const noexcept { return parser_.get().version(); }
    /// Once the head is accepted: whether the client waits for "100 Continue" before the body.
    [[nodiscard]] bool expects_continue() const noexcept;
    /// Once the head is accepted: whether the client lets the connection serve another request.
    [[nodiscard]] bool keep_alive() const noexcept { return parser_.get().keep_alive(); }
    /// Once done: the request. For an absolute-form target its authority is the request's Host.
    [[nodiscard]] request::Request take_request();

private:
    void fail(std::optional<unsigned> status) noexcept;
    void check_head();

    boost::beast::http::request_parser<boost::beast::http::string_body> parser_;
    std::optional<uri::Uri> target_;
    State state_ = State::head;
    std::optional<unsigned> rejection_;
};

}  // namespace halvern::http::server
