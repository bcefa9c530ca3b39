#pragma once

#include <halvern/http/client/error.hpp>
#include <halvern/http/client/headers.hpp>
#include <halvern/json/convert.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/type_name.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::http::client {

/// A complete answer: status, the URL it came from (after redirects), headers and the whole body.
/// A value; copies copy the body.
class Response {
public:
    Response(std::uint16_t status, Headers headers, std::string body, std::string url)
        : status_(status), headers_(std::move(headers)), body_(std::move(body)), url_(std::move(url)) {}
    /// The `new` of other languages.
    [[nodiscard]] static Response make(std::uint16_t status, Headers headers, std::string body, std::string url) {
        return Response(status, std::move(headers), std::move(body), std::move(url));
    }

    [[nodiscard]] std::uint16_t status() const noexcept { return status_; }
    [[nodiscard]] bool successful() const noexcept { return status_ >= 200 && status_ <= 299; }
    /// The first value of `name` (any case) when it is visible ASCII text (tab and 0x20-0x7E).
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
    [[nodiscard]] const Headers& headers() const noexcept { return headers_; }
    [[nodiscard]] const std::string& body() const noexcept { return body_; }
    [[nodiscard]] const std::string& url() const noexcept { return url_; }
    /// The body as UTF-8, each invalid sequence replaced by U+FFFD.
    [[nodiscard]] std::string text() const;

    /// The body read as JSON into `T`; a failure is the `Decode` error naming `T`.
    template <json::Readable T>
    [[nodiscard]] Result<T> json() const {
        json::Expected<T> read = json::from_json_text<T>(body_);
        if (read) return std::move(*read);
        return std::unexpected(error::Error::decode(*this, halvern::type_name<T>(),
                                                    error::make_json_source(std::move(read).error())));
    }

    /// The wait a 429 or 503 asks for in `retry-after`: seconds, or an HTTP date measured against
    /// the application clock (zero when past); none for other statuses or an unreadable value.
    [[nodiscard]] std::optional<std::chrono::nanoseconds> retry_after() const;
    /// A 400-499 status other than 408, 409 and 429.
    [[nodiscard]] bool is_permanent_failure() const noexcept;

    /// `Response { status: 404, url: "…", headers: {…}, body: Some("…") }`, the URL without
    /// credentials, sensitive headers hidden, the body as its summary.
    [[nodiscard]] std::string debug() const;

private:
    std::uint16_t status_;
    Headers headers_;
    std::string body_;
    std::string url_;
};

}  // namespace halvern::http::client
