#pragma once

#include <cstdint>

namespace halvern::console {

/// A command's exit code: one unsigned byte, 0 for success.
using ExitCode = std::uint8_t;

}  // namespace halvern::console
