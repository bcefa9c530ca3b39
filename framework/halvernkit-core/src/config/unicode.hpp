#pragma once

#include <cstddef>
#include <string_view>

namespace halvern::config::unicode {

/// One code point read from UTF-8 text and the number of bytes it took. A byte that starts no
/// valid sequence reads as U+FFFD of length 1, so scanning always moves forward.
struct CodePoint {
    char32_t value;
    std::size_t length;
};

[[nodiscard]] CodePoint decode(std::string_view text, std::size_t at) noexcept;

/// Whether the whole text is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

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
