#pragma once

#include <halvern/console/io_failure.hpp>

#include <expected>
#include <optional>
#include <string>

namespace halvern::console::prompt::detail {

/// Draws a yes/no question on standard error and reads keys from standard input (which must be
/// a terminal; it is put in raw mode and restored): y or n answer at once, arrows, h, l and tab
/// switch, Enter submits. The operator cancelling (Ctrl+C or Esc) is a failure without a
/// value. Blocks; run it on the blocking pool.
[[nodiscard]] std::expected<bool, std::optional<IoFailure>> confirm_on_terminal(const std::string& question, bool initial);

}  // namespace halvern::console::prompt::detail
