/*
 * Tests the console's output side. A capturing console collects standard output and standard error
 * separately until into_output hands both back. The tests also cover verbosity filtering, UTF-8
 * repair, the closed-output failure, the styled status messages and the borderless table renderer.
 * into_output consumes the console, so each test reads it once, at the end.
 */
#include <halvern/console/console.hpp>

#include "console/message_text.hpp"

#include <halvern/error/error.hpp>

#include <gtest/gtest.h>

namespace halvern::console {
namespace {

using color::ColorMode;

// line goes to the first string and error to the second, each with a trailing newline.
TEST(ConsoleCapture, KeepsLinesAndMessagesApart) {
    auto console = Console::capturing();
    console.line("one line");
    console.error("went wrong");
    const auto [out, err] = std::move(console).into_output();
    EXPECT_EQ(out, "one line\n");
    EXPECT_EQ(err, "went wrong\n");
}

// At quiet, line, info and warning are all dropped, and only error reaches standard error.
TEST(ConsoleCapture, QuietHidesAllButErrors) {
    auto console = Console::capturing();
    console.set_verbosity(Verbosity::quiet);
    console.line("line");
    console.info("info");
    console.warning("warning");
    console.error("error");
    const auto [out, err] = std::move(console).into_output();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "error\n");
}

// The first write is dropped because the console starts below verbose; raising the level
// afterwards does not replay it.
TEST(ConsoleCapture, WritesNeedTheirVerbosity) {
    auto console = Console::capturing();
    console.write(output::Stream::out, "detail", Verbosity::verbose);
    console.set_verbosity(Verbosity::verbose);
    console.write(output::Stream::out, "shown", Verbosity::verbose);
    EXPECT_EQ(std::move(console).into_output().first, "shown\n");
}

// The lone byte 0xff becomes U+FFFD, encoded EF BF BD, and the surrounding text is kept.
TEST(ConsoleCapture, ReplacesInvalidUtf8) {
    auto console = Console::capturing();
    console.line("a\xff" "b");
    EXPECT_EQ(std::move(console).into_output().first, "a\xEF\xBF\xBD" "b\n");
}

// Styles are removed, and the trailing spaces and newlines collapse into the single newline that a
// line ends with.
TEST(ConsoleCapture, StyledLineDropsStylesAndTrailingBlanks) {
    auto console = Console::capturing();
    console.styled_line("\x1b[1mOptions:\x1b[0m  \n\n");
    EXPECT_EQ(std::move(console).into_output().first, "Options:\n");
}

// Writes to the closed standard output fail without output. The first failure is kept, and
// take_write_error hands it over once and empties the slot. Standard error keeps working.
TEST(ClosedOutput, KeepsTheFirstFailureAndGoesOnWithStandardError) {
    auto console = Console::closed_output();
    console.line("lost");
    console.line("lost too");
    console.error("still seen");
    auto failure = console.take_write_error();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->text(), "the console's output was closed");
    EXPECT_TRUE(failure->is(std::errc::broken_pipe));
    // Even wrapped in a general error, the failure is still recognised as closed output.
    EXPECT_TRUE(output::is_output_closed(error::Error::make(*failure)));
    EXPECT_FALSE(console.take_write_error());
    EXPECT_EQ(std::move(console).into_output().second, "still seen\n");
}

// Only the console's own failure counts. A broken-pipe I/O failure, a converted error code and a
// message with the same text are all not recognised.
TEST(ClosedOutput, PlainBrokenPipesAreNotClosedOutput) {
    EXPECT_FALSE(output::is_output_closed(error::Error::make(IoFailure(std::errc::broken_pipe, "Broken pipe"))));
    EXPECT_FALSE(output::is_output_closed(error::Error::from_io_error(std::make_error_code(std::errc::broken_pipe))));
    EXPECT_FALSE(output::is_output_closed(error::Error::msg("the console's output was closed")));
}

TEST(ClosedOutput, DisplaysAndDebugsTheFailure) {
    const auto error = error::Error::make(IoFailure::output_closed());
    EXPECT_EQ(error.to_string(), "the console's output was closed");
    std::string debug;
    format_debug(debug, OutputClosed{});
    EXPECT_EQ(debug, "OutputClosed");
}

// Each kind has its own leading symbol. Further lines are indented two spaces, empty lines stay
// empty, a trailing newline is dropped, and an empty message is the symbol alone. In basic mode
// the error symbol is wrapped in red (31) and a reset.
TEST(StatusMessage, StyledTextIndentsFurtherLines) {
    EXPECT_EQ(detail::styled_message(MessageKind::info, "first\nsecond\n\nthird", ColorMode::none),
              "\u25CF first\n  second\n\n  third");
    EXPECT_EQ(detail::styled_message(MessageKind::error, "", ColorMode::basic), "\x1b[31m\u25A0\x1b[0m");
    EXPECT_EQ(detail::styled_message(MessageKind::success, "\nsecond", ColorMode::none), "\u25C6\n  second");
    EXPECT_EQ(detail::styled_message(MessageKind::step, "done\n", ColorMode::none), "\u25C7 done");
}

// Styling needs a true second argument (the terminal case), a false first argument and a terminal
// name other than dumb; NO_COLOR alone does not turn it off.
TEST(StatusMessage, IsStyledOnlyOnATerminalThatIsNotDumb) {
    const color::ColorEnv plain{};
    const color::ColorEnv dumb{std::nullopt, "dumb", std::nullopt};
    const color::ColorEnv no_color{"1", std::nullopt, std::nullopt};
    EXPECT_TRUE(detail::message_is_styled(false, true, plain));
    EXPECT_TRUE(detail::message_is_styled(false, true, no_color));  // symbols stay, unpainted
    EXPECT_FALSE(detail::message_is_styled(false, true, dumb));
    EXPECT_FALSE(detail::message_is_styled(false, false, plain));
    EXPECT_FALSE(detail::message_is_styled(true, true, plain));
}

// Each column is as wide as its widest cell plus two spaces: Name takes 23 + 2 = 25 and Status 7 +
// 2 = 9. Padding is kept on the last column, and rows are joined with newlines, with none after
// the last. Colours are left out unless emit_styles is set.
TEST(ListingTable, PadsColumnsWithoutBorders) {
    const Row header{"Name", "Status"};
    const std::vector<Row> rows{{"2024_01_01_create_users", "Ran"}, {"b", Cell("Pending", color::Indexed{3})}};
    EXPECT_EQ(render_table(header, rows, TableLayout{}),
              "Name                     Status   \n"
              "2024_01_01_create_users  Ran      \n"
              "b                        Pending  ");
    TableLayout styled;
    styled.emit_styles = true;
    // With styles on, the escape wraps only the cell text and the padding stays outside it; an
    // empty header prints no header row.
    EXPECT_EQ(render_table({}, {{"a", Cell("x", color::Indexed{3})}}, styled), "a  \x1b[38;5;3mx\x1b[0m  ");
}

// The first column takes 3 + 2 = 5 of the 20, leaving 15 for the description. The description
// wraps at word boundaries, and continuation lines leave the first column blank.
TEST(ListingTable, WrapsLaterColumnsToTheWidth) {
    const std::vector<Row> rows{{"GET", "a long description here"}};
    TableLayout layout;
    layout.width = 20;
    EXPECT_EQ(render_table({}, rows, layout), "GET  a long         \n     description    \n     here           ");
}

// A cell with a line feed spans two lines. Widths count characters, not bytes, so the three-byte
// arrow counts as one and the middle column is 5 + 2 = 7 wide.
TEST(ListingTable, ALineFeedInACellStartsANewLineOfIt) {
    const std::vector<Row> rows{{"GET", "show\n\u21c2 web", "x"}, {"POST", "store", "y"}};
    EXPECT_EQ(render_table({}, rows, TableLayout{}),
              "GET   show   x  \n"
              "      \u21c2 web     \n"
              "POST  store  y  ");
}

}  // namespace
}  // namespace halvern::console
