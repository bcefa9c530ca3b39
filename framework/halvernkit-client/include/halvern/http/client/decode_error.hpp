#pragma once

#include <halvern/error/dyn_error.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Why a response of the outgoing client didn't read as the type asked for, and the URL and body
// renderings the client's texts use.
namespace halvern::http::client::error {

/// A response body that didn't decode into `type_name`: the record of the client error's
/// `Decode` form, whose message is written from these fields.
struct DecodeError {
    /// The response's URL without its user information, query string and fragment.
    std::string url;
    std::uint16_t status = 0;
    /// The target type's full name; static storage.
    std::string_view type_name;
    /// The JSON reader's failure, shared by copies.
    std::shared_ptr<const halvern::error::DynError> source;
    /// The start of the body, or none for a body of white space only.
    std::optional<std::string> summary;

    /// The record of a body that failed to decode, taken from the response's URL, status and body.
    [[nodiscard]] static DecodeError from_response(std::string_view url, std::uint16_t status,
                                                   std::string_view type_name,
                                                   std::shared_ptr<const halvern::error::DynError> source,
                                                   std::string_view body);
};

/// `url` without the user information between "://" and "@", and without its query string and
/// fragment: the form every client message shows.
[[nodiscard]] std::string url_without_credentials(std::string_view url);

/// `url` without user information and fragment, each query value replaced by "REDACTED" (keys
/// and their order kept): the form of the client span's `url.full`. With `secret_path`, the
/// path is "/REDACTED" too: the form of a URL whose path is a credential, wherever it shows.
[[nodiscard]] std::string redacted_url(std::string_view url, bool secret_path = false);

/// The body as UTF-8 (invalid sequences become U+FFFD), white space trimmed at both ends; none when
/// nothing is left; past 120 characters, the first 120 and " (truncated...)". A string member
/// whose name holds "token", "secret" or "password" (any case) shows "REDACTED" as its value, so
/// an error text never carries a credential a server sent back.
[[nodiscard]] std::optional<std::string> body_summary(std::string_view body);

}  // namespace halvern::http::client::error
