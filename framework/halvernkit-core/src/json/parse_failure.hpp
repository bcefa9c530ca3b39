#pragma once

#include <halvern/json/error.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace halvern::json {

/// How the underlying parser stopped.
enum class Stop {
    malformed,      // a byte that cannot come where it is
    incomplete,     // the text ended inside a value
    too_deep,       // one container more than the depth limit
    repeated_key,   // a key came twice and repeats are refused
    trailing,       // a complete value is followed by more than white space
};

/// The reader's error for a parse of `text` that stopped at byte `offset`. The parser's own codes
/// say little about what was expected there, so the text before the offset is scanned again to
/// name it; this runs only on failure. `key` is the repeated key for `Stop::repeated_key`.
Error parse_failure(std::string_view text, std::size_t offset, Stop stop, std::string_view key);

}  // namespace halvern::json
