#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/convert.hpp>

#include <source_location>
#include <string>
#include <string_view>

// The sealed form in which e-mails, SMS messages and channel payloads travel in queued jobs: the
// value's JSON text encrypted with the application's encrypter. `halvern::crypt::decrypt<T>`
// opens it again.
namespace halvern::notification {

namespace detail {
/// `plaintext` encrypted with the current context's encrypter; outside the application a panic
/// naming "halvern::notification::seal()". A key or encryption error is made at `location`.
Result<std::string> encrypt_in_context(std::string_view plaintext, std::source_location location);
}  // namespace detail

/// The encrypter's payload text of `value`'s JSON text.
template <json::Writable T>
[[nodiscard]] Result<std::string> seal(const T& value, std::source_location location = std::source_location::current()) {
    json::Expected<std::string> text = json::to_json_text(value);
    if (!text) return std::unexpected(error::Error::make(std::move(text).error(), location));
    return detail::encrypt_in_context(*text, location);
}

}  // namespace halvern::notification
