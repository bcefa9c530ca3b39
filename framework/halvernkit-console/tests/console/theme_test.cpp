/*
 * Tests the theme's formatting helpers: duration text, type-name shortening, colouring for each
 * colour mode, table and progress-bar colours, the one-time install and the prompt theme's
 * drawing. Every case compares exact strings, escape codes included, so any change to a palette
 * value or a layout fails here.
 */
#include <halvern/console/theme.hpp>

#include "console/theme/prompt_theme.hpp"

#include <gtest/gtest.h>

namespace halvern::console::theme {
namespace {

using namespace std::chrono_literals;
using color::ColorMode;

TEST(Duration, FormatsEachRange) {
    // Milliseconds are chosen before rounding, so 999960us shows as 1000.0ms. Past a minute only
    // the largest unit and the next are shown, truncated: 61900ms is 1m 1s and 3661s is 1h 1m. A
    // zero second unit is omitted, so 86700s (1d 5m) shows as 1d.
    const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
        {0ns, "0.0ms"},
        {999960us, "1000.0ms"},
        {12500us, "12.5ms"},
        {1s, "1.00s"},
        {59999ms, "60.00s"},
        {60s, "1m"},
        {61900ms, "1m 1s"},
        {3600s, "1h"},
        {3661s, "1h 1m"},
        {86700s, "1d"},
        {90061s, "1d 1h"},
    };
    for (const auto& [duration, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(format_duration(duration), text);
    }
}

// The match is case-sensitive and anchored at the start; a bare "app::" leaves an empty name.
TEST(ShortTypeName, DropsOnlyALeadingAppPrefix) {
    EXPECT_EQ(short_type_name("app::jobs::SendReport"), "jobs::SendReport");
    EXPECT_EQ(short_type_name("app::"), "");
    EXPECT_EQ(short_type_name("App::Thing"), "App::Thing");
    EXPECT_EQ(short_type_name("reports::app::Thing"), "reports::app::Thing");
}

// Without colour the text or symbol comes back bare. Basic mode uses a short palette code, indexed
// mode a 256-colour index and true colour the exact RGB, each closed by a reset.
TEST(Paint, WrapsTextForTheMode) {
    EXPECT_EQ(paint(ThemeColor::zinc_500, "x", ColorMode::none), "x");
    EXPECT_EQ(paint(ThemeColor::zinc_500, "x", ColorMode::basic), "\x1b[90mx\x1b[0m");
    EXPECT_EQ(paint(ThemeColor::blue_400, "x", ColorMode::true_color), "\x1b[38;2;81;162;255mx\x1b[0m");
    EXPECT_EQ(kind_symbol(MessageKind::error, ColorMode::none), "\u25A0");
    EXPECT_EQ(kind_symbol(MessageKind::info, ColorMode::indexed), "\x1b[38;5;75m\u25CF\x1b[0m");
}

// Below true colour the table gets palette indices: none and basic both fall back to index 6,
// indexed mode uses 117, and only true colour uses RGB.
TEST(TableColor, UsesIndicesBelowTrueColour) {
    EXPECT_EQ(table_color(ThemeColor::sky_300, ColorMode::none), color::TerminalColor(color::Indexed{6}));
    EXPECT_EQ(table_color(ThemeColor::sky_300, ColorMode::basic), color::TerminalColor(color::Indexed{6}));
    EXPECT_EQ(table_color(ThemeColor::sky_300, ColorMode::indexed), color::TerminalColor(color::Indexed{117}));
    EXPECT_EQ(table_color(ThemeColor::sky_300, ColorMode::true_color), color::TerminalColor(color::Rgb{0x74, 0xd4, 0xff}));
}

// With no colour progress_color is empty, leaving the bar spec's slash with nothing around it.
// Basic mode writes indices, true colour hex RGB.
TEST(ProgressTemplate, EmbedsColoursForTheMode) {
    EXPECT_EQ(progress_color(ThemeColor::sky_300, ColorMode::none), "");
    EXPECT_EQ(progress_bar_template(ColorMode::none), "{msg}  {bar:24/}  {pos}/{len}");
    EXPECT_EQ(progress_bar_template(ColorMode::basic), "{msg}  {bar:24.6/8}  {pos}/{len}");
    EXPECT_EQ(progress_bar_template(ColorMode::true_color), "{msg}  {bar:24.#74d4ff/#71717b}  {pos}/{len}");
}

// install returns true only for its first call, so the second call must come after the first is
// recorded.
TEST(Install, RunsOnce) {
    const bool first = install();
    EXPECT_FALSE(install());
    EXPECT_TRUE(first);
}

// One theme without colour checks layout; one in basic mode checks the escape codes.
class PromptDrawing : public ::testing::Test {
protected:
    detail::PromptTheme plain{ColorMode::none};
    detail::PromptTheme coloured{ColorMode::basic};
};

// Lines after the first are indented two spaces under the symbol. CRLF and a trailing newline are
// normalised, and an empty message draws nothing.
TEST_F(PromptDrawing, HeaderPutsTheSymbolOnTheFirstLine) {
    EXPECT_EQ(plain.prompt_header(detail::PromptState::active, ""), "");
    EXPECT_EQ(plain.prompt_header(detail::PromptState::active, "one\ntwo"), "\u203A one\n  two\n");
    EXPECT_EQ(plain.prompt_header(detail::PromptState::active, "one\r\ntwo\r\n"), "\u203A one\n  two\n");
    EXPECT_EQ(plain.log_text("a\nb\nc", "\u25B2"), "\u25B2 a\n  b\n  c\n");
}

// The footer draws only for a non-empty message, whatever the state.
TEST_F(PromptDrawing, FooterShowsOnlyNonEmptyMessages) {
    EXPECT_EQ(plain.footer(detail::PromptState::error, ""), "");
    EXPECT_EQ(plain.footer(detail::PromptState::active, ""), "");
    EXPECT_EQ(plain.footer(detail::PromptState::error, "bad"), "  \u25B2 bad\n");
}

// While active the chosen answer gets the filled marker; in colour the other answer is dimmed.
TEST_F(PromptDrawing, ConfirmationShowsBothAnswersWhileActive) {
    EXPECT_EQ(plain.confirmation(detail::PromptState::active, true), "  \u25CF Yes / \u25CB No\n");
    EXPECT_EQ(coloured.confirmation(detail::PromptState::active, true),
              "  \x1b[38;5;6m\u25CF\x1b[0m Yes\x1b[38;5;8m / \x1b[0m\x1b[38;5;8m\u25CB\x1b[0m \x1b[2mNo\x1b[0m\n");
}

// Afterwards only the chosen answer remains, dimmed, and also struck through when cancelled.
TEST_F(PromptDrawing, ConfirmationKeepsOnlyTheChosenAnswerAfterwards) {
    EXPECT_EQ(plain.confirmation(detail::PromptState::submitted, false), "  No\n");
    EXPECT_EQ(coloured.confirmation(detail::PromptState::submitted, true), "  \x1b[2mYes\x1b[0m\n");
    EXPECT_EQ(coloured.confirmation(detail::PromptState::cancelled, true), "  \x1b[2m\x1b[9mYes\x1b[0m\n");
}

}  // namespace
}  // namespace halvern::console::theme
