/*
 * Decides how much colour a stream may use from the environment and whether it is a terminal, then
 * turns RGB colours into escape sequences at that level. colors_allowed picks none, basic (16
 * colours), indexed (256) or true colour. downgrade maps an RGB value into the allowed palette by
 * nearest match over the 256-colour table from index_rgb, and terminal_color writes the matching
 * SGR sequence. strip_styles removes CSI sequences from text shown without colour.
 */
#include <halvern/console/color.hpp>

#include <halvern/panic.hpp>

#include <fmt/format.h>

#include <unistd.h>

#include <cstdlib>

namespace halvern::console::color {

namespace {

std::optional<std::string> read_env(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable gives nullopt, so an empty value stays distinguishable from absence.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// 24-bit support as a terminal reports it: NO_COLOR must be wholly unset (an empty value counts as
// set here), and COLORTERM must be unset or name 24-bit colour.
bool supports_true_color(const ColorEnv& env, bool is_terminal) {
    if (!is_terminal || env.no_color) return false;
    return !env.colorterm || *env.colorterm == "truecolor" || *env.colorterm == "24bit";
}

constexpr Rgb kSystemColours[16] = {
    {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xc0, 0xc0, 0xc0},
    {0x80, 0x80, 0x80}, {0xff, 0x00, 0x00}, {0x00, 0xff, 0x00}, {0xff, 0xff, 0x00},
    {0x00, 0x00, 0xff}, {0xff, 0x00, 0xff}, {0x00, 0xff, 0xff}, {0xff, 0xff, 0xff},
};
// The six channel levels of the 6×6×6 colour cube at indices 16 to 231.
constexpr std::uint8_t kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

}  // namespace

ColorEnv ColorEnv::from_process() {
    return ColorEnv{read_env("NO_COLOR"), read_env("TERM"), read_env("COLORTERM")};
}

ColorMode colors_allowed(const ColorEnv& env, bool is_terminal) {
    // Only a non-empty NO_COLOR disables colour here; an empty one still rules out true colour
    // further down.
    if (env.no_color && !env.no_color->empty()) return ColorMode::none;
    // TERM=dumb disables colour even on a terminal.
    if (env.term && *env.term == "dumb") return ColorMode::none;
    if (!is_terminal) return ColorMode::none;
    if (supports_true_color(env, is_terminal)) return ColorMode::true_color;
    // A TERM containing `256color`, such as xterm-256color, gets the indexed palette; every other
    // terminal gets basic.
    if (env.term && env.term->find("256color") != std::string::npos) return ColorMode::indexed;
    return ColorMode::basic;
}

// The environment is read again on every call.
ColorMode stdout_mode() { return colors_allowed(ColorEnv::from_process(), ::isatty(STDOUT_FILENO) == 1); }

ColorMode stderr_mode() { return colors_allowed(ColorEnv::from_process(), ::isatty(STDERR_FILENO) == 1); }

// Indices 16 to 231 split in base 6 into red, green and blue levels: 196 gives n=180, levels 5, 0,
// 0, so (255,0,0). Indices 232 to 255 are greys 8, 18, and so on up to 238.
Rgb index_rgb(std::uint8_t index) {
    if (index < 16) return kSystemColours[index];
    if (index < 232) {
        const int n = index - 16;
        return {kCubeLevels[n / 36], kCubeLevels[(n / 6) % 6], kCubeLevels[n % 6]};
    }
    const auto grey = static_cast<std::uint8_t>((index - 232) * 10 + 8);
    return {grey, grey, grey};
}

// Linear search over first..last by squared RGB distance; on a tie the lower index wins, because
// only a strictly smaller distance replaces the best.
std::uint8_t nearest(Rgb colour, std::uint8_t first, std::uint8_t last) {
    if (first > last) halvern::panic("the palette range isn't empty");
    auto distance = [&](Rgb other) {
        const int dr = int(colour.red) - other.red;
        const int dg = int(colour.green) - other.green;
        const int db = int(colour.blue) - other.blue;
        return dr * dr + dg * dg + db * db;
    };
    std::uint8_t best = first;
    int best_distance = distance(index_rgb(first));
    for (int index = first + 1; index <= last; ++index) {
        const int d = distance(index_rgb(static_cast<std::uint8_t>(index)));
        if (d < best_distance) {
            best = static_cast<std::uint8_t>(index);
            best_distance = d;
        }
    }
    return best;
}

TerminalColor downgrade(Rgb colour, ColorMode mode) {
    switch (mode) {
        case ColorMode::true_color: return colour;
        // Indexed mode matches only within indices 16 to 255; basic and none both fall through to
        // the 16 system colours.
        case ColorMode::indexed: return Indexed{nearest(colour, 16, 255)};
        case ColorMode::basic:
        case ColorMode::none: break;
    }
    return Basic{nearest(colour, 0, 15)};
}

std::string terminal_color(TerminalColor colour, bool background) {
    const int base = background ? 48 : 38;
    if (const auto* rgb = std::get_if<Rgb>(&colour)) {
        return fmt::format("\x1b[{};2;{};{};{}m", base, rgb->red, rgb->green, rgb->blue);
    }
    if (const auto* indexed = std::get_if<Indexed>(&colour)) {
        return fmt::format("\x1b[{};5;{}m", base, indexed->index);
    }
    const int n = std::get<Basic>(colour).number;
    // Colours 0 to 7 map to 30–37 (40–47 as background) and 8 to 15 to 90–97 (100–107), so colour
    // 9 in the foreground gives ESC[91m.
    const int code = n < 8 ? (background ? 40 : 30) + n : (background ? 100 : 90) + (n - 8);
    return fmt::format("\x1b[{}m", code);
}

std::string strip_styles(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An ESC followed by `[` starts a sequence that runs through the first byte in 0x40–0x7e,
        // and all of it is dropped; an unterminated sequence drops the rest of the text.
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7e)) ++j;
            i = j;  // the final byte is skipped by the loop's increment
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace halvern::console::color
