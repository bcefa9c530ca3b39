#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/convert.hpp>

#include <source_location>
#include <string>
#include <string_view>

namespace halvern::crypt {

namespace detail {
/// The plaintext of `payload` under the current context's encrypter; outside the application a
/// panic naming "halvern::crypt::decrypt()". A key or decryption error is made at `location`.
Result<std::string> decrypt_in_context(std::string_view payload, std::source_location location);
/// `DecryptError::Failed` as the framework error made at `location`.
error::Error decrypt_failed(std::source_location location);
}  // namespace detail

/// The value of type `T` whose JSON text the payload holds, decrypted with the current
/// application's encrypter. An unusable key, a payload that doesn't decrypt, or plaintext that
/// isn't JSON for `T` ("Could not decrypt the data.") is the framework error made at `location`.
template <json::Readable T>
[[nodiscard]] Result<T> decrypt(std::string_view payload,
                                std::source_location location = std::source_location::current()) {
    Result<std::string> plaintext = detail::decrypt_in_context(payload, location);
    if (!plaintext) return std::unexpected(std::move(plaintext).error());
    json::Expected<T> value = json::from_json_text<T>(*plaintext);
    if (!value) return std::unexpected(detail::decrypt_failed(location));
    return std::move(*value);
}

}  // namespace halvern::crypt
