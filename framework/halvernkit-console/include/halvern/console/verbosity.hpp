#pragma once

#include <cstdint>

namespace halvern::console {

namespace parser {
class Matches;
}

/// How much a command shows, from least to most output. Commands read it with
/// `Console::verbosity()`.
enum class Verbosity : std::uint8_t { quiet = 0, normal = 1, verbose = 2, very_verbose = 3, debug = 4 };

/// The functions of `Verbosity`: an enumeration can't have members, so they are free functions in
/// a namespace of its name.
namespace verbosity {

/// The number of `-v` over every command level of a parsed line, saturating at 255.
[[nodiscard]] std::uint8_t verbose_count(const parser::Matches& matches);

/// Quiet when "quiet" is set; otherwise by the verbose count: 0 normal, 1 verbose, 2 very
/// verbose, 3 or more debug.
[[nodiscard]] Verbosity from_matches(const parser::Matches& matches);

}  // namespace verbosity
}  // namespace halvern::console
