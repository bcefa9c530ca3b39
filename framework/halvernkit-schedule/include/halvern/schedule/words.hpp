#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::schedule {

/// Splits `line` into words by a POSIX shell's quoting: single quotes, double quotes (where a
/// backslash escapes `$`, `` ` ``, `"`, `\` and a line break) and backslash escapes; none for an
/// unmatched quote or a trailing backslash. Blanks are spaces, tabs and line breaks.
[[nodiscard]] std::optional<std::vector<std::string>> split_words(std::string_view line);

}  // namespace halvern::schedule
