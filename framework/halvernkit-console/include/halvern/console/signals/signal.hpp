#pragma once

#include <cstdint>

namespace halvern::console::signals {

/// The signals a trap can name: `interrupt` is SIGINT (Ctrl+C). Its debug form is "Interrupt".
enum class Signal : std::uint8_t { interrupt };

}  // namespace halvern::console::signals
