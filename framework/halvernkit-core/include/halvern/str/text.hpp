#pragma once

#include <string>
#include <string_view>

namespace halvern::str {

/// Whether `text` matches `pattern`, where "*" matches any run of bytes (also none) and every
/// other byte matches itself, case-sensitively. Backtracks to the last star.
bool is_match(std::string_view text, std::string_view pattern) noexcept;
/// The same; the name callers use ("api/*" for request paths, fake URL patterns).
inline bool is(std::string_view text, std::string_view pattern) noexcept { return is_match(text, pattern); }

/// A URL slug of `text` with `separator` between words (`case_::slug`).
std::string slug(std::string_view text, std::string_view separator = "-");

}  // namespace halvern::str
