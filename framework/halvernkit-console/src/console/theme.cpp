/*
 * Maps each ThemeColor to a palette shade name and a basic colour number, and turns those into a
 * terminal colour for the active ColorMode: the basic number in none and basic modes, a palette
 * lookup otherwise. paint, kind_symbol, table_color and progress_color all go through
 * terminal_color and differ only in how they wrap or convert its result. format_duration and
 * short_type_name are standalone text helpers. install switches on the prompt theme, at most once
 * per process.
 */
#include <halvern/console/theme.hpp>

#include "console/theme/prompt_theme.hpp"

#include <halvern/console/color/palette.hpp>

#include <fmt/format.h>

#include <array>
#include <mutex>

namespace halvern::console::theme {

namespace {

// The shade names the palette entry looked up in richer modes; basic is the number used when the
// mode is none or basic.
struct ThemeColorInfo {
    std::string_view shade;
    std::uint8_t basic;
};

// info looks rows up by the ThemeColor's numeric value, so the rows must stay in the enumerators'
// order and count.
constexpr std::array<ThemeColorInfo, 6> kColours = {{
    {"blue-400", 4},
    {"emerald-400", 2},
    {"amber-400", 3},
    {"rose-400", 1},
    {"sky-300", 6},
    {"zinc-500", 8},
}};

struct KindInfo {
    std::string_view symbol;
    ThemeColor colour;
};

// kind_symbol indexes this table by MessageKind's numeric value; two kinds share the emerald
// colour and differ only in symbol.
constexpr std::array<KindInfo, 5> kKinds = {{
    {"\u25CF", ThemeColor::blue_400},
    {"\u25C6", ThemeColor::emerald_400},
    {"\u25C7", ThemeColor::emerald_400},
    {"\u25B2", ThemeColor::amber_400},
    {"\u25A0", ThemeColor::rose_400},
}};

// Expects a ThemeColor whose value is an index of kColours.
const ThemeColorInfo& info(ThemeColor colour) { return kColours[static_cast<std::size_t>(colour)]; }

}  // namespace

std::string_view shade_name(ThemeColor colour) { return info(colour).shade; }

std::uint8_t basic_number(ThemeColor colour) { return info(colour).basic; }

color::TerminalColor terminal_color(ThemeColor colour, color::ColorMode mode) {
    // None is treated like basic here, so callers that must print nothing in none mode, such as
    // paint and progress_color, test for it first.
    if (mode == color::ColorMode::none || mode == color::ColorMode::basic) {
        return color::Basic{basic_number(colour)};
    }
    return color::palette::color_for(shade_name(colour), mode);
}

std::string paint(ThemeColor colour, std::string_view text, color::ColorMode mode) {
    // Without colour the text comes back as is, with no escape or reset.
    if (mode == color::ColorMode::none) return std::string(text);
    return fmt::format("{}{}{}", color::terminal_color(terminal_color(colour, mode), false), text,
                       color::kReset);
}

std::string kind_symbol(MessageKind kind, color::ColorMode mode) {
    const auto& kind_info = kKinds[static_cast<std::size_t>(kind)];
    return paint(kind_info.colour, kind_info.symbol, mode);
}

color::TerminalColor table_color(ThemeColor colour, color::ColorMode mode) {
    const auto terminal = terminal_color(colour, mode);
    // Basic numbers become Indexed ones with the same number, so a table gets a palette index
    // rather than a system colour; other colours pass through.
    if (const auto* basic = std::get_if<color::Basic>(&terminal)) return color::Indexed{basic->number};
    return terminal;
}

std::string format_duration(std::chrono::nanoseconds duration) {
    using namespace std::chrono;
    // Under a second the result is fractional milliseconds (1.5ms); under a minute it is seconds
    // to two places (12.34s). Negative durations also take the millisecond branch.
    if (duration < 1s) return fmt::format("{:.1f}ms", duration_cast<std::chrono::duration<double, std::milli>>(duration).count());
    if (duration < 1min) return fmt::format("{:.2f}s", duration_cast<std::chrono::duration<double>>(duration).count());
    // From a minute on, whole seconds are split into days, hours, minutes and seconds; fractions
    // of a second are truncated.
    const auto s = duration_cast<seconds>(duration).count();
    const std::array<std::pair<long long, char>, 4> units = {
        {{s / 86400, 'd'}, {s / 3600 % 24, 'h'}, {s / 60 % 60, 'm'}, {s % 60, 's'}}};
    std::size_t lead = 0;
    while (units[lead].first == 0) ++lead;  // a minute or more: some unit is non-zero
    // Shows the largest non-zero unit, plus the next one only if that is also non-zero. 3725 s is
    // {0d,1h,2m,5s} and gives "1h 2m"; 3605 s is {0d,1h,0m,5s} and gives "1h", dropping the
    // seconds.
    if (lead + 1 < units.size() && units[lead + 1].first != 0) {
        return fmt::format("{}{} {}{}", units[lead].first, units[lead].second, units[lead + 1].first,
                           units[lead + 1].second);
    }
    return fmt::format("{}{}", units[lead].first, units[lead].second);
}

std::string_view short_type_name(std::string_view type_name) {
    constexpr std::string_view kPrefix = "app::";
    // Only one leading "app::" is removed; any other name comes back unchanged.
    if (type_name.starts_with(kPrefix)) type_name.remove_prefix(kPrefix.size());
    return type_name;
}

std::string progress_color(ThemeColor colour, color::ColorMode mode) {
    // The result is a colour suffix with a leading dot: ".#rrggbb" in lowercase hex for Rgb,
    // otherwise ".N" with the index or basic number. None mode gives an empty string.
    if (mode == color::ColorMode::none) return {};
    const auto terminal = terminal_color(colour, mode);
    if (const auto* rgb = std::get_if<color::Rgb>(&terminal)) {
        return fmt::format(".#{:02x}{:02x}{:02x}", rgb->red, rgb->green, rgb->blue);
    }
    if (const auto* indexed = std::get_if<color::Indexed>(&terminal)) return fmt::format(".{}", indexed->index);
    return fmt::format(".{}", std::get<color::Basic>(terminal).number);
}

// Reads standard error's colour mode at each call.
std::string progress_color(ThemeColor colour) { return progress_color(colour, color::stderr_mode()); }

std::string progress_bar_template(color::ColorMode mode) {
    auto empty_part = progress_color(ThemeColor::zinc_500, mode);
    // The empty part follows the slash, so its leading dot is dropped. In basic mode the result is
    // "{msg}  {bar:24.6/8}  {pos}/{len}"; with no colour the bar part is "{bar:24/}".
    if (!empty_part.empty()) empty_part.erase(0, 1);
    return fmt::format("{{msg}}  {{bar:24{}/{}}}  {{pos}}/{{len}}", progress_color(ThemeColor::sky_300, mode),
                       empty_part);
}

bool install() {
    static std::once_flag once;
    bool installed_now = false;
    // call_once lets only the first call install the theme and return true; every later call
    // returns false.
    std::call_once(once, [&] {
        detail::install_prompt_theme();
        installed_now = true;
    });
    return installed_now;
}

}  // namespace halvern::console::theme
