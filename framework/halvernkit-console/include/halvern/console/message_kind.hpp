#pragma once

#include <cstdint>

namespace halvern::console {

/// The kinds of status message. All are written to standard error; only `error` survives
/// "--quiet". Their symbols and colours are the theme's (`theme::kind_symbol`).
enum class MessageKind : std::uint8_t { info = 0, success = 1, step = 2, warning = 3, error = 4 };

}  // namespace halvern::console
