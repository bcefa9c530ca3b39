#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// HTTP dates, as validators and conditional requests carry them.
namespace halvern::http::detail {

/// `at` in the IMF-fixdate form, "Sun, 06 Nov 1994 08:49:37 GMT".
[[nodiscard]] std::string format_http_date(std::chrono::sys_seconds at);

/// A date in the IMF-fixdate form, the one servers send; none for any other text, so a condition
/// that carries one is ignored.
[[nodiscard]] std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

}  // namespace halvern::http::detail
