/*
 * Checks how the argument parser treats option values that are not valid UTF-8, in a strict parse
 * and in one that ignores errors.
 */
#include <halvern/console/parser/command.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <gtest/gtest.h>

namespace halvern::console::parser {
namespace {

// Builds a fresh app with a serve subcommand taking --host or -H; each call builds a new one, so
// no two parses share state.
Command serve_command() {
    Command app("app");
    app.subcommand(Command("serve").arg(Arg("host").long_name("host").short_name('H')));
    return app;
}

// The four spellings all fail with invalid_utf8: a separate value, --host=value, -H with a
// truncated lead byte 0xc3, and an attached -Hvalue.
TEST(CommandLine, RefusesInvalidUtf8InAnOptionsValueHoweverItIsGiven) {
    const std::vector<std::string> lines[] = {
        {"app", "serve", "--host", "\xff"},
        {"app", "serve", "--host=\xff"},
        {"app", "serve", "-H", "\xc3"},
        {"app", "serve", "-H\xff"},
    };
    for (const auto& argv : lines) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(argv, " ")));
        auto matches = serve_command().try_get_matches(argv);
        ASSERT_FALSE(matches.has_value());
        EXPECT_EQ(matches.error().kind(), ErrorKind::invalid_utf8);
    }
    // Valid UTF-8 past ASCII is a value like any other.
    auto matches = serve_command().try_get_matches({"app", "serve", "--host", "h\xc3\xa9te"});
    ASSERT_TRUE(matches.has_value());
    EXPECT_EQ(matches->subcommand()->second->get_one("host"), "h\xc3\xa9te");
}

// With errors ignored on the app and on each subcommand, the bad value is skipped and the later
// --host a is the value read.
TEST(CommandLine, ALenientParseSkipsAnInvalidValueAndReadsOn) {
    Command app = serve_command();
    app.ignore_errors();
    for (Command& sub : app.subcommands_mut()) sub.ignore_errors();
    auto matches = app.try_get_matches({"app", "serve", "--host", "\xff", "--host", "a"});
    ASSERT_TRUE(matches.has_value());
    EXPECT_EQ(matches->subcommand()->second->get_one("host"), "a");
}

}  // namespace
}  // namespace halvern::console::parser
