#pragma once

#include <string_view>

// The Unicode properties configuration reads (its white space and its letters); the UTF-8 itself
// is read by `halvern/str/utf8.hpp`.
namespace halvern::config::unicode {

/// Unicode's White_Space property.
[[nodiscard]] bool is_white_space(char32_t c) noexcept;

/// A letter (Alphabetic) or a number (Nd, Nl, No).
[[nodiscard]] bool is_alphanumeric(char32_t c) noexcept;

/// The text without the white space at its start.
[[nodiscard]] std::string_view trim_start(std::string_view text) noexcept;
/// The text without the white space at its end.
[[nodiscard]] std::string_view trim_end(std::string_view text) noexcept;
[[nodiscard]] inline std::string_view trim(std::string_view text) noexcept {
    return trim_end(trim_start(text));
}

}  // namespace halvern::config::unicode
