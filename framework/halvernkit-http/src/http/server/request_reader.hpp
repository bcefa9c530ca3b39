#pragma once

#include <halvern/http/request.hpp>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional/optional.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::http::server {

/// A message body that only collects the bytes the parser hands it, so that they can be taken
/// away piece by piece while the body is still arriving. Unlike Beast's string body it reserves
/// nothing for a declared length: memory follows what has arrived and is not yet taken.
struct ChunkBody {
    using value_type = std::string;

    class reader {
    public:
        template <bool IsRequest, class Fields>
        reader(boost::beast::http::header<IsRequest, Fields>&, value_type& body) noexcept : body_(body) {}
        void init(const boost::optional<std::uint64_t>&, boost::system::error_code& ec) noexcept { ec = {}; }
        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
            std::size_t size = boost::asio::buffer_size(buffers);
            std::size_t start = body_.size();
            body_.resize(start + size);
            boost::asio::buffer_copy(boost::asio::buffer(body_.data() + start, size), buffers);
            ec = {};
            return size;
        }
        void finish(boost::system::error_code& ec) noexcept { ec = {}; }

    private:
        value_type& body_;
    };
};

/// Reads one request from the bytes a client sends, with no I/O of its own: a connection hands it
/// what arrives, a test or a fuzz harness any bytes at all. The head is checked as soon as it is
/// whole, before any of the body is taken: its framing (Transfer-Encoding, Content-Length), its
/// Host and its target, so that bytes of one request are never taken for another. The body's
/// bytes (chunked framing undone) collect until `take_body_bytes` takes them, so a connection can
/// hand the head over first and the body as it arrives. Not movable.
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
    /// Whether the head was accepted. A request failed for its body alone (a declared length over
    /// the cap, a body that grew past it or is malformed) still has its head to take.
    [[nodiscard]] bool has_head() const noexcept { return has_head_; }
    /// Once the head is accepted: the HTTP version (10, 11).
    [[nodiscard]] unsigned version() const noexcept { return parser_.get().version(); }
    /// Once the head is accepted: whether the client waits for "100 Continue" before the body.
    [[nodiscard]] bool expects_continue() const noexcept;
    /// Once the head is accepted: whether the client lets the connection serve another request.
    [[nodiscard]] bool keep_alive() const noexcept { return parser_.get().keep_alive(); }
    /// Once the head is accepted: the request without its body. For an absolute-form target its
    /// authority is the request's Host. Once only.
    [[nodiscard]] request::Request take_head();
    /// Moves the body bytes collected since the last call into `out` (replacing what it held).
    void take_body_bytes(std::string& out);
    /// Once done: the request with the whole body (`take_head` and every byte collected).
    [[nodiscard]] request::Request take_request();

private:
    void fail(std::optional<unsigned> status) noexcept;
    void check_head();

    boost::beast::http::request_parser<ChunkBody> parser_;
    std::optional<uri::Uri> target_;
    std::size_t max_body_bytes_;
    State state_ = State::head;
    std::optional<unsigned> rejection_;
    bool has_head_ = false;
};

}  // namespace halvern::http::server
