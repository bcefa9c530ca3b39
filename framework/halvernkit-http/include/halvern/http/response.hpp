#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/extensions.hpp>
#include <halvern/http/headers.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace halvern::http::response {

/// An HTTP response: status, header lines, the whole body, and the extensions the layers attach
/// (an error kept for the error pages, markers). A value type; not synchronised.
class Response {
public:
    /// 200 without headers or body.
    Response() = default;
    explicit Response(std::uint16_t status, std::string body = {}) : status_(status), body_(std::move(body)) {}

    /// `status` with `content-type` set to `content_type` and `body`.
    [[nodiscard]] static Response with_body(std::uint16_t status, std::string_view content_type, std::string body);
    /// `status` with a "text/plain; charset=utf-8" body.
    [[nodiscard]] static Response text(std::uint16_t status, std::string body);

    [[nodiscard]] std::uint16_t status() const noexcept { return status_; }
    void set_status(std::uint16_t status) noexcept { status_ = status; }

    [[nodiscard]] const headers::HeaderMap& headers() const noexcept { return headers_; }
    [[nodiscard]] headers::HeaderMap& headers() noexcept { return headers_; }
    /// Replaces every value of `name` by `value`.
    void set_header(std::string name, std::string value) { headers_.set(std::move(name), std::move(value)); }

    [[nodiscard]] const std::string& body() const noexcept { return body_; }
    void set_body(std::string body) { body_ = std::move(body); }
    [[nodiscard]] std::string take_body() noexcept { return std::exchange(body_, std::string()); }

    [[nodiscard]] const extensions::Extensions& extensions() const noexcept { return extensions_; }
    [[nodiscard]] extensions::Extensions& extensions() noexcept { return extensions_; }

    /// Called by the server once it has written the whole response (true) or failed to (false).
    /// Dropped uncalled when the connection's task ends first. One callback; a later one replaces it.
    void set_on_sent(std::function<void(bool sent)> on_sent) { on_sent_ = std::move(on_sent); }
    [[nodiscard]] std::function<void(bool sent)> take_on_sent() noexcept { return std::exchange(on_sent_, {}); }

private:
    std::uint16_t status_ = 200;
    headers::HeaderMap headers_;
    std::string body_;
    extensions::Extensions extensions_;
    std::function<void(bool sent)> on_sent_;
};

/// A framework error as a response: its status and an empty body, the error kept in the
/// extensions for the error pages.
[[nodiscard]] Response into_response(error::Error error);

}  // namespace halvern::http::response
