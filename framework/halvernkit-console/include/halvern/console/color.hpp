#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace halvern::console::color {

/// How much colour an output stream can show, from least to most.
enum class ColorMode : std::uint8_t { none = 0, basic = 1, indexed = 2, true_color = 3 };

/// A 24-bit colour.
struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

/// An index 0 to 255 of the terminal's 256-colour palette.
struct Indexed {
    std::uint8_t index = 0;
    friend bool operator==(const Indexed&, const Indexed&) = default;
};

/// A number 0 to 15 of the 16 system colours.
struct Basic {
    std::uint8_t number = 0;
    friend bool operator==(const Basic&, const Basic&) = default;
};

/// A colour as the terminal is told it.
using TerminalColor = std::variant<Rgb, Indexed, Basic>;

/// The colour variables of the environment, read once for one decision. An unset variable is
/// `std::nullopt`; an empty one is the empty string (NO_COLOR tells the two apart).
struct ColorEnv {
    std::optional<std::string> no_color;
    std::optional<std::string> term;
    std::optional<std::string> colorterm;

    /// The process's NO_COLOR, TERM and COLORTERM, read now.
    static ColorEnv from_process();
};

/// The colour decision for a stream: NO_COLOR (non-empty) and TERM "dumb" turn colour off, a
/// stream that is no terminal has none, 24-bit colour needs NO_COLOR wholly unset and COLORTERM
/// unset, "truecolor" or "24bit"; a TERM containing "256color" gives the 256-colour palette.
/// Terminals on this platform render escape sequences natively, so no console mode is switched.
[[nodiscard]] ColorMode colors_allowed(const ColorEnv& env, bool is_terminal);

/// `colors_allowed` for the process's standard output or standard error, with the environment
/// read on every call.
[[nodiscard]] ColorMode stdout_mode();
[[nodiscard]] ColorMode stderr_mode();

/// The nearest colour that `mode` can show: the colour itself for 24-bit, the nearest of indices
/// 16 to 255 for 256 colours, the nearest system colour otherwise.
[[nodiscard]] TerminalColor downgrade(Rgb colour, ColorMode mode);

/// The index in `first..=last` whose palette colour is nearest (squared distance, lower index on
/// a tie). Panics on an empty range.
[[nodiscard]] std::uint8_t nearest(Rgb colour, std::uint8_t first, std::uint8_t last);

/// The 256-colour palette: system colours, the 6x6x6 cube and the grey ramp.
[[nodiscard]] Rgb index_rgb(std::uint8_t index);

/// The escape sequence that selects `colour` for the foreground, or the background when
/// `background` is set.
[[nodiscard]] std::string terminal_color(TerminalColor colour, bool background);

/// ESC "[0m": resets every style.
inline constexpr std::string_view kReset = "\x1b[0m";

/// Removes every terminal control sequence (CSI) from `text`.
[[nodiscard]] std::string strip_styles(std::string_view text);

}  // namespace halvern::console::color
