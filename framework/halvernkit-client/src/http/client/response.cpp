/*
 * Reads a received response: its headers, its body as text, the wait a server asks for, whether
 * the status means a retry can't help, and a debug form. text() returns the body unchanged when it
 * is valid UTF-8; otherwise it re-encodes each code point the decoder yields.
 */
#include <halvern/http/client/response.hpp>

#include "http/client/retry_after.hpp"

#include <halvern/clock/now.hpp>
#include <halvern/error/dyn_error.hpp>
#include <halvern/http/client/decode_error.hpp>
#include <halvern/str/utf8.hpp>

#include <fmt/format.h>

#include <cstdint>

namespace halvern::http::client {

std::optional<std::string_view> Response::header(std::string_view name) const {
    return headers_.get_text(name);
}

std::string Response::text() const {
    if (str::utf8::is_valid(body_)) return body_;
    std::string out;
    out.reserve(body_.size());
    // Each code point is written back in 1 to 4 bytes, chosen by range: U+00E9 is below 0x800 and
    // becomes 0xC3 0xA9.
    for (const str::utf8::CodePoint c : str::utf8::code_points(body_)) {
        auto value = static_cast<std::uint32_t>(c.value);
        if (value < 0x80) {
            out += static_cast<char>(value);
        } else if (value < 0x800) {
            out += static_cast<char>(0xC0 | (value >> 6));
            out += static_cast<char>(0x80 | (value & 0x3F));
        } else if (value < 0x10000) {
            out += static_cast<char>(0xE0 | (value >> 12));
            out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (value & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (value >> 18));
            out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (value & 0x3F));
        }
    }
    return out;
}

std::optional<std::chrono::nanoseconds> Response::retry_after() const {
    // Only 429 and 503 consult the header; on any other status a retry-after is ignored.
    if (status_ != 429 && status_ != 503) return std::nullopt;
    std::optional<std::string_view> value = header("retry-after");
    if (!value) return std::nullopt;
    return retry_after::read(*value, clock::system_now());
}

bool Response::is_permanent_failure() const noexcept {
    // Any 4xx other than 408, 409 and 429 is permanent; no 5xx ever is.
    return status_ >= 400 && status_ <= 499 && status_ != 408 && status_ != 409 && status_ != 429;
}

std::string Response::debug() const {
    std::string out = fmt::format("Response {{ status: {}, url: ", status_);
    // The URL loses its credentials, and the body shows only a summary, or None when body_summary
    // gives none.
    halvern::error::append_debug_quoted(out, error::url_without_credentials(url_));
    out += ", headers: " + headers_.debug() + ", body: ";
    if (auto summary = error::body_summary(body_)) {
        out += "Some(";
        halvern::error::append_debug_quoted(out, *summary);
        out += ")";
    } else {
        out += "None";
    }
    out += " }";
    return out;
}

}  // namespace halvern::http::client
