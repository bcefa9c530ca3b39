#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/extensions.hpp>
#include <halvern/http/headers.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace halvern::http::response {

/// An HTTP response: status, header lines, the whole body, and the extensions the layers attach
/// (an error kept for the error pages, markers). A value type; not synchronised.
class Response {
public:
    /// 200 without headers or body.
    Response() noexcept = default;
    explicit Response(std::uint16_t status, std::string body = {}) : status_(status) {
        if (!body.empty()) state_mut().body = std::move(body);
    }
    Response(const Response& other) : status_(other.status_), pending_body_(other.pending_body_) {
        if (other.state_) state_ = std::make_unique<State>(*other.state_);
    }
    Response& operator=(const Response& other) {
        if (this != &other) *this = Response(other);
        return *this;
    }
    Response(Response&&) noexcept = default;
    Response& operator=(Response&&) noexcept = default;
    ~Response() = default;

    /// `status` with `content-type` set to `content_type` and `body`.
    [[nodiscard]] static Response with_body(std::uint16_t status, std::string_view content_type, std::string body);
    /// `status` with a "text/plain; charset=utf-8" body.
    [[nodiscard]] static Response text(std::uint16_t status, std::string body);

    [[nodiscard]] std::uint16_t status() const noexcept { return status_; }
    void set_status(std::uint16_t status) noexcept { status_ = status; }

    /// Whether the body is still to be made after the handler returns, by a layer outside the one
    /// that answered (the page layer's pending page): the error boundary keeps the request's head
    /// for such an answer, for the page that answers its failure. The layer that makes the body
    /// answers with a new response, which has none pending.
    [[nodiscard]] bool has_pending_body() const noexcept { return pending_body_; }
    void set_pending_body(bool pending) noexcept { pending_body_ = pending; }

    [[nodiscard]] const headers::HeaderMap& headers() const noexcept { return state().headers; }
    [[nodiscard]] headers::HeaderMap& headers() { return state_mut().headers; }
    /// Replaces every value of `name` by `value`.
    void set_header(std::string name, std::string value) { headers().set(std::move(name), std::move(value)); }

    [[nodiscard]] const std::string& body() const noexcept { return state().body; }
    void set_body(std::string body) { state_mut().body = std::move(body); }
    [[nodiscard]] std::string take_body() noexcept {
        return state_ ? std::exchange(state_->body, std::string()) : std::string();
    }

    [[nodiscard]] const extensions::Extensions& extensions() const noexcept { return state().extensions; }
    [[nodiscard]] extensions::Extensions& extensions() { return state_mut().extensions; }

    /// Called by the server once it has written the whole response (true) or failed to (false).
    /// Dropped uncalled when the connection's task ends first. One callback; a later one replaces it.
    void set_on_sent(std::function<void(bool sent)> on_sent) { state_mut().on_sent = std::move(on_sent); }
    [[nodiscard]] std::function<void(bool sent)> take_on_sent() noexcept {
        return state_ ? std::exchange(state_->on_sent, {}) : std::function<void(bool sent)>();
    }

private:
    struct State {
        headers::HeaderMap headers;
        std::string body;
        extensions::Extensions extensions;
        std::function<void(bool sent)> on_sent;
    };

    // Everything but the status sits behind one pointer, so a response moves from layer to layer
    // as a pointer copy. A null pointer reads as no headers, body, extensions or callback (a
    // moved-from response keeps its status and has none of those), and is made on the first change.
    [[nodiscard]] const State& state() const noexcept { return state_ ? *state_ : empty_state(); }
    State& state_mut() {
        if (!state_) [[unlikely]] state_ = std::make_unique<State>();
        return *state_;
    }
    [[nodiscard]] static const State& empty_state() noexcept;

    std::uint16_t status_ = 200;
    bool pending_body_ = false;
    std::unique_ptr<State> state_;
};

/// A framework error as a response: its status and an empty body, the error kept in the
/// extensions for the error pages.
[[nodiscard]] Response into_response(error::Error error);

}  // namespace halvern::http::response
