#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace halvern::trace {

/// Severity of a span or event, most verbose first.
enum class Level : std::uint8_t { trace, debug, info, warn, error };

/// "trace", "debug", "info", "warn" or "error".
std::string_view level_name(Level level) noexcept;

/// Parses a level word of the log filters: the five level names and "warning"/"notice"/
/// "critical"/"alert"/"emergency", ASCII case ignored, or "off" (which sets `threshold` to
/// none). Returns false, leaving `threshold` alone, for any other word.
bool parse_level_word(std::string_view word, std::optional<Level>& threshold) noexcept;

}  // namespace halvern::trace
