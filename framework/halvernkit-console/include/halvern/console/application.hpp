#pragma once

#include <halvern/console/color.hpp>
#include <halvern/console/parser/command.hpp>

namespace halvern::console {

class Commands;

/// The application command: "app", shown as "Halvernkit" with `halvern::version()`, the global
/// options, a required subcommand per registered command, and the commands list as its after-help.
/// Styles follow the colour mode of standard output (or `mode`). Not yet built.
[[nodiscard]] parser::Command application_command(const Commands& commands);
[[nodiscard]] parser::Command application_command(const Commands& commands, color::ColorMode mode);

}  // namespace halvern::console
