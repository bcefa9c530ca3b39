#pragma once

#include <cstdint>

namespace halvern::error {
class Error;
}

namespace halvern::console::output {

/// Standard output or standard error.
enum class Stream : std::uint8_t { out = 0, err = 1 };

/// Where a console's output goes: the process's streams, two in-memory buffers, or (for tests of
/// a vanished reader) a standard output on which every write fails as a broken pipe while
/// standard error goes to a buffer.
enum class Sink : std::uint8_t { standard, capture, closed_output };

/// Whether `error` carries an I/O failure with `OutputClosed` inside: the console's output was
/// closed. False for a plain broken-pipe failure and for every other error.
[[nodiscard]] bool is_output_closed(const error::Error& error);

}  // namespace halvern::console::output
