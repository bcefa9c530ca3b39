#pragma once

#include <halvern/config/env.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

// `halvern::config::section::load`, which stores a section into the whole configuration, is
// declared in config.hpp beside `Config`, since it needs the complete type and every section
// header includes this one.

namespace halvern::config::section {

/// A whole number of `unit`s, each `seconds_per_unit` long: "it isn't a whole number of {unit}"
/// when the text isn't an unsigned 64-bit number, "it's too many {unit}" when the product overflows.
[[nodiscard]] std::expected<env::Seconds, std::string> parse_duration(std::string_view text,
                                                                      std::string_view unit,
                                                                      std::uint64_t seconds_per_unit);

}  // namespace halvern::config::section
