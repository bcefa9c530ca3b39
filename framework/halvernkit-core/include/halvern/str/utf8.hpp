#pragma once

#include <cstddef>
#include <string_view>

// Reading and checking UTF-8 text, strictly: overlong forms, surrogates and values past U+10FFFF
// are ill-formed.
namespace halvern::str::utf8 {

/// One code point read from UTF-8 text and the number of bytes it took. A byte that starts no
/// well-formed sequence reads as U+FFFD of length 1, so scanning always moves forward.
struct CodePoint {
    char32_t value;
    std::size_t length;
};

/// The code point that starts at byte `at` of `text` (`at` < `text.size()`).
[[nodiscard]] CodePoint decode(std::string_view text, std::size_t at) noexcept;

/// Whether the whole text is well-formed UTF-8.
[[nodiscard]] bool is_valid(std::string_view text) noexcept;

}  // namespace halvern::str::utf8
