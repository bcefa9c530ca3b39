#pragma once

#include <halvern/config/env.hpp>
#include <halvern/foundation/console/serve.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <string>

// The shutdown timeout as the serve loop and the staged shutdown use it.
namespace halvern::foundation::console {

/// After the cut-off, what is still running shares this one last window.
inline constexpr std::chrono::seconds kCutOffGrace{1};

/// The timeout as a timer's duration, held at the longest one: a timeout of centuries must not
/// wrap round into the past and cut everything off at once.
[[nodiscard]] inline std::chrono::nanoseconds timeout_duration(config::env::Seconds timeout) noexcept {
    constexpr auto kLongest = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max());
    if (timeout.count() >= static_cast<std::uint64_t>(kLongest.count())) return std::chrono::nanoseconds::max();
    return std::chrono::seconds(static_cast<std::int64_t>(timeout.count()));
}

/// The timeout in the operator's lines: its compact form ("20s"), or whole seconds when it is
/// longer than a duration holds.
[[nodiscard]] inline std::string timeout_text(config::env::Seconds timeout) {
    const auto duration = timeout_duration(timeout);
    if (duration == std::chrono::nanoseconds::max()) return fmt::format("{}s", timeout.count());
    return compact_duration(duration);
}

}  // namespace halvern::foundation::console
