#pragma once

#include <halvern/console/color.hpp>

#include <optional>
#include <string_view>

/// The console's fixed palette of named shades ("blue-400", "zinc-500"): 26 families with 11
/// shades each. The module is also what resolves a shade for a colour mode; as `palette` is the
/// namespace, that function is spelt `palette::color_for`.
namespace halvern::console::color::palette {

/// The 24-bit value of a shade such as "sky-300"; nothing for any other name (case counts).
[[nodiscard]] std::optional<Rgb> lookup(std::string_view name);

/// The shade as `mode` shows it (`downgrade` of its value). The framework passes only its own
/// constant names; any other name is a programming error and panics.
[[nodiscard]] TerminalColor color_for(std::string_view name, ColorMode mode);

}  // namespace halvern::console::color::palette
