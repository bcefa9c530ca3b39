#pragma once

#include <chrono>
#include <optional>
#include <string_view>

// Reading the wait a server asks for in `retry-after`.
namespace halvern::http::client::retry_after {

/// The wait `value` asks for at `now`: whole seconds, or an HTTP date in the RFC 2822 form ("Wed,
/// 21 Oct 2015 07:28:00 GMT", the zone "GMT", "UT" or "+0000"; one past is no wait). A wait
/// longer than a duration holds is the longest one. None: `value` is neither.
[[nodiscard]] std::optional<std::chrono::nanoseconds> read(std::string_view value,
                                                           std::chrono::system_clock::time_point now);

}  // namespace halvern::http::client::retry_after
