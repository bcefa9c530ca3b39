#pragma once

#include <halvern/console/color.hpp>
#include <halvern/console/message_kind.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

/// The console's look: six palette colours, the message symbols, table colours, durations and
/// the shortening of type names for listings. The prompts draw with the same theme.
namespace halvern::console::theme {

/// The six theme colours, in their fixed order.
enum class ThemeColor : std::uint8_t {
    blue_400 = 0,     // the message kind info
    emerald_400 = 1,  // success and step, the active-step symbol
    amber_400 = 2,    // warnings, prompts in the error state
    rose_400 = 3,     // errors, cancelled prompts
    sky_300 = 4,      // the active prompt, selected items
    zinc_500 = 5,     // muted text, submitted prompts, unselected items
};

/// The palette shade of a theme colour ("blue-400").
[[nodiscard]] std::string_view shade_name(ThemeColor colour);

/// The system colour used when only 16 colours are available (blue-400 is 4, zinc-500 is 8).
[[nodiscard]] std::uint8_t basic_number(ThemeColor colour);

/// The terminal colour of a theme colour for `mode`: the basic number for `none` and `basic`,
/// the palette's choice otherwise.
[[nodiscard]] color::TerminalColor terminal_color(ThemeColor colour, color::ColorMode mode);

/// `text` painted in `colour` for `mode`: unchanged for `none`, else the colour's foreground
/// sequence, the text and a reset.
[[nodiscard]] std::string paint(ThemeColor colour, std::string_view text, color::ColorMode mode);

/// The symbol of a message kind ("●", "◆", "◇", "▲", "■") painted in the kind's colour.
[[nodiscard]] std::string kind_symbol(MessageKind kind, color::ColorMode mode);

/// The colour of a table cell: the 24-bit value in `true_color`, otherwise a 256-colour index
/// (the palette's, or the basic number for `none` and `basic`).
[[nodiscard]] color::TerminalColor table_color(ThemeColor colour, color::ColorMode mode);

/// An elapsed time: "12.5ms" below a second, "1.25s" below a minute, else the two largest
/// units of days, hours, minutes and seconds ("1h 2m"), the second only when it isn't zero.
[[nodiscard]] std::string format_duration(std::chrono::nanoseconds duration);

/// A type name without a leading "app::"; any other name unchanged.
[[nodiscard]] std::string_view short_type_name(std::string_view type_name);

/// The colour suffix of a progress template for `mode`: empty for `none`, "." and the index for an
/// indexed colour, ".#rrggbb" for a 24-bit one. The one-argument form uses standard error's mode.
[[nodiscard]] std::string progress_color(ThemeColor colour, color::ColorMode mode);
[[nodiscard]] std::string progress_color(ThemeColor colour);

/// The progress bar template for standard error's colour mode ("{msg}  {bar:24.6/8}  {pos}/{len}").
[[nodiscard]] std::string progress_bar_template(color::ColorMode mode);

/// Installs the theme for the console's prompts; its body runs once per process and is safe to
/// call from several threads. Returns whether this call was the one that installed it.
bool install();

}  // namespace halvern::console::theme
