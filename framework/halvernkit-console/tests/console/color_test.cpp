/*
 * Checks the console's colour layer. It covers how the environment variables and a terminal flag
 * choose a colour mode, and how named palette shades resolve and downgrade to indexed and basic
 * colours. It also covers how 256-colour palette indices map to RGB and back to the nearest index,
 * and which escape sequences each colour kind produces or strip_styles removes. Every test calls
 * the functions directly, with no console or terminal involved.
 */
#include <halvern/console/color.hpp>

#include <halvern/console/color/palette.hpp>
#include <halvern/panic.hpp>

#include <gtest/gtest.h>

namespace halvern::console::color {
namespace {

// One row of the mode table. The name becomes the generated test's suffix through the lambda at
// the end of the instantiation. As the rows show, env holds the no-colour value first, then the
// terminal name, then the colour-terminal value.
struct ModeCase {
    const char* name;
    ColorEnv env;
    bool terminal;
    ColorMode expected;
};

class ColorModeDecision : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ColorModeDecision, FollowsTheVariables) {
    EXPECT_EQ(colors_allowed(GetParam().env, GetParam().terminal), GetParam().expected);
}

// A non-empty no-colour value or a dumb terminal gives none whatever else is set. An empty
// no-colour value caps the mode at basic, or at indexed for a 256-colour terminal name. Nothing
// set gives true colour. An unknown colour-terminal value drops to basic, while truecolor or 24bit
// keep true colour. A stream that is not a terminal gets none even when every variable favours
// colour.
INSTANTIATE_TEST_SUITE_P(
    Environments, ColorModeDecision,
    ::testing::Values(
        ModeCase{"NoColorSet", {"1", std::nullopt, std::nullopt}, true, ColorMode::none},
        ModeCase{"EmptyNoColorDeniesTrueColor", {"", std::nullopt, std::nullopt}, true, ColorMode::basic},
        ModeCase{"PlainTerminal", {std::nullopt, std::nullopt, std::nullopt}, true, ColorMode::true_color},
        ModeCase{"OtherColorTerm", {std::nullopt, std::nullopt, "yes"}, true, ColorMode::basic},
        ModeCase{"OtherColorTerm256", {std::nullopt, "xterm-256color", "yes"}, true, ColorMode::indexed},
        ModeCase{"TrueColorTerm", {std::nullopt, "xterm", "truecolor"}, true, ColorMode::true_color},
        ModeCase{"Term24bit", {std::nullopt, "xterm", "24bit"}, true, ColorMode::true_color},
        ModeCase{"DumbBeatsColorTerm", {std::nullopt, "dumb", "truecolor"}, true, ColorMode::none},
        ModeCase{"EmptyNoColor256", {"", "screen-256color", std::nullopt}, true, ColorMode::indexed},
        ModeCase{"RedirectedStream", {std::nullopt, "xterm-256color", "truecolor"}, false, ColorMode::none}),
    [](const auto& info) { return std::string(info.param.name); });

// Lookup is exact and case-sensitive. An unlisted step, a bare family, a trailing dash, a capital
// letter, a missing family or an unknown family all give an empty result. Two families may share a
// value, as taupe-950 and stone-950 do here.
TEST(Palette, LooksUpShadesByExactName) {
    EXPECT_EQ(palette::lookup("blue-400"), (Rgb{0x51, 0xa2, 0xff}));
    EXPECT_EQ(palette::lookup("taupe-950"), (Rgb{0x0c, 0x0a, 0x09}));
    EXPECT_EQ(palette::lookup("stone-950"), (Rgb{0x0c, 0x0a, 0x09}));
    EXPECT_EQ(palette::lookup("zinc-50"), (Rgb{0xfa, 0xfa, 0xfa}));
    EXPECT_EQ(palette::lookup("amber-950"), (Rgb{0x46, 0x19, 0x01}));
    for (const char* name : {"blue-450", "blue", "blue-", "Blue-400", "-400", "ruby-400"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(palette::lookup(name));
    }
}

// One shade gives its RGB value in true-colour mode and a fixed index or basic colour otherwise.
// The loop pins the indexed form of further shades, so any change to the downgrade choice shows up
// here.
TEST(Palette, DowngradesForEachMode) {
    EXPECT_EQ(palette::color_for("blue-400", ColorMode::true_color), TerminalColor(Rgb{81, 162, 255}));
    EXPECT_EQ(palette::color_for("blue-400", ColorMode::indexed), TerminalColor(Indexed{75}));
    EXPECT_EQ(palette::color_for("blue-400", ColorMode::basic), TerminalColor(Basic{14}));
    const std::pair<const char*, int> theme_indices[] = {
        {"emerald-400", 42}, {"amber-400", 214}, {"rose-400", 204}, {"sky-300", 117}, {"zinc-500", 243}};
    for (const auto& [name, index] : theme_indices) {
        SCOPED_TRACE(name);
        EXPECT_EQ(palette::color_for(name, ColorMode::indexed), TerminalColor(Indexed{static_cast<std::uint8_t>(index)}));
    }
}

// color_for panics on an unknown shade whatever the mode, instead of returning an empty colour;
// the catch checks the exact panic text.
TEST(Palette, PanicsOnAnUnknownShade) {
    try {
        (void)palette::color_for("blue-450", ColorMode::basic);
        FAIL() << "no panic";
    } catch (const PanicException& panic) {
        EXPECT_EQ(panic.message(), "the shade is in the palette");
    }
}

// Indices 16 to 231 form the 6×6×6 cube, so 16 is black and 231 white. Indices 232 to 255 are the
// grey ramp, 8 plus 10 per step: 232 gives 8, and 255 gives 8 + 23·10 = 238, which is 0xee.
// Indices 0 to 15 are the basic colours.
TEST(TerminalPalette, MapsIndicesToColours) {
    EXPECT_EQ(index_rgb(231), (Rgb{0xff, 0xff, 0xff}));
    EXPECT_EQ(index_rgb(232), (Rgb{0x08, 0x08, 0x08}));
    EXPECT_EQ(index_rgb(255), (Rgb{0xee, 0xee, 0xee}));
    EXPECT_EQ(index_rgb(16), (Rgb{0, 0, 0}));
    EXPECT_EQ(index_rgb(9), (Rgb{0xff, 0, 0}));
    EXPECT_EQ(index_rgb(7), (Rgb{0xc0, 0xc0, 0xc0}));
}

// nearest searches the index range between its two bounds and keeps the lowest index on equal
// distance. So black resolves to 0 over the whole palette and to 16 once the range starts there. A
// lower bound above the upper one panics.
TEST(TerminalPalette, NearestPrefersTheLowerIndexOnATie) {
    EXPECT_EQ(nearest(Rgb{0, 0, 0}, 0, 255), 0);  // 0 and 16 are both black
    EXPECT_EQ(nearest(Rgb{0, 0, 0}, 16, 255), 16);
    EXPECT_THROW((void)nearest(Rgb{}, 5, 4), PanicException);
}

// Rgb uses the 38;2 or 48;2 form and Indexed the 38;5 or 48;5 form, with the flag choosing
// background. Basic maps 0–7 to 30–37 or 40–47, and 8–15 to the bright 90–97 or 100–107. So
// Basic{9} as background is 101, and Basic{15} as foreground is 97.
TEST(EscapeSequence, SelectsForegroundAndBackground) {
    EXPECT_EQ(terminal_color(Rgb{81, 162, 255}, false), "\x1b[38;2;81;162;255m");
    EXPECT_EQ(terminal_color(Rgb{0, 0, 0}, true), "\x1b[48;2;0;0;0m");
    EXPECT_EQ(terminal_color(Indexed{75}, false), "\x1b[38;5;75m");
    EXPECT_EQ(terminal_color(Indexed{75}, true), "\x1b[48;5;75m");
    EXPECT_EQ(terminal_color(Basic{9}, true), "\x1b[101m");
    EXPECT_EQ(terminal_color(Basic{3}, false), "\x1b[33m");
    EXPECT_EQ(terminal_color(Basic{15}, false), "\x1b[97m");
}

// Bold, reset and 256-colour escapes are all removed and the text between them is kept verbatim;
// text without escapes comes back unchanged.
TEST(EscapeSequence, StrippingRemovesEveryStyle) {
    EXPECT_EQ(strip_styles("\x1b[1mCommands:\x1b[0m \x1b[38;5;117mserve\x1b[0m"), "Commands: serve");
    EXPECT_EQ(strip_styles("plain"), "plain");
}

}  // namespace
}  // namespace halvern::console::color
