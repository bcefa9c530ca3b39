#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvern::console::detail {

/// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

/// The number of code points of well-formed UTF-8 `text`: its width in a monospaced listing.
[[nodiscard]] std::size_t display_width(std::string_view text) noexcept;

}  // namespace halvern::console::detail

namespace halvern::console::detail {

/// `bytes` as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string to_utf8_lossy(std::string_view bytes);

}  // namespace halvern::console::detail
