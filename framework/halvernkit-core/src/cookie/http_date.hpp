#pragma once

// The HTTP date form of cookie expiry times (RFC 9110's IMF-fixdate,
// "Sun, 06 Nov 1994 08:49:37 GMT"), always in English and GMT.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::cookie::detail {

[[nodiscard]] std::string format_http_date(std::chrono::system_clock::time_point time);
/// The time of an IMF-fixdate text; none for any other text.
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text);

}  // namespace halvern::cookie::detail
