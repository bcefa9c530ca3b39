#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvern::console::detail {

/// The number of code points of well-formed UTF-8 `text`: its width in a monospaced listing.
[[nodiscard]] std::size_t display_width(std::string_view text) noexcept;

}  // namespace halvern::console::detail

namespace halvern::console::detail {

/// `bytes` as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string to_utf8_lossy(std::string_view bytes);

}  // namespace halvern::console::detail
