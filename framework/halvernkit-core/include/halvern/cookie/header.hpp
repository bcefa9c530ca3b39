#pragma once

#include <halvern/cookie/cookie.hpp>

#include <concepts>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Cookies in header text. What `header_value` writes, `parse_header` and `request_cookies` read
// back to the same name and value: both percent-encode and decode the same way.
namespace halvern::cookie {

/// The `Set-Cookie` text of `cookie`: "name=value", then "; " and each set attribute (Path,
/// Domain, Max-Age, Expires, Secure, HttpOnly, SameSite; a Secure or HttpOnly set to no is left
/// out). The name and value are percent-encoded. None when the text wouldn't be a valid header
/// value (a control character, a byte past ASCII or a ";" in the path or domain).
[[nodiscard]] std::optional<std::string> header_value(const Cookie& cookie);

/// The cookie of one header value in `Set-Cookie` syntax, its name and value percent-decoded;
/// unknown or unreadable attributes are ignored. None for text that isn't UTF-8, has no "=" in
/// its first part or an empty name.
[[nodiscard]] std::optional<Cookie> parse_header(std::string_view header);

/// One cookie a request sent.
struct RequestCookie {
    std::string name;
    std::string value;
    friend bool operator==(const RequestCookie&, const RequestCookie&) = default;
};

/// The cookies of the given `Cookie` header values, in header order and, within one, in text
/// order; repeated names are all kept. A value that isn't UTF-8 is skipped whole; a part that is
/// blank, has no "=" or has an empty name is skipped alone.
[[nodiscard]] std::vector<RequestCookie> request_cookies(std::span<const std::string_view> cookie_headers);

/// `request_cookies` of every `cookie` line of a header map.
template <class Headers>
    requires requires(const Headers& headers) {
        { headers.get_all("cookie") } -> std::convertible_to<std::vector<std::string_view>>;
    }
[[nodiscard]] std::vector<RequestCookie> request_cookies(const Headers& headers) {
    const std::vector<std::string_view> values = headers.get_all("cookie");
    return request_cookies(std::span<const std::string_view>(values));
}

}  // namespace halvern::cookie
