/*
 * Exercises the command registry: registering command types directly, discovering declarations
 * filed under a package name, validating with check, and rendering the grouped listing and the
 * application's help. Each command type supplies a static definition, a static from_matches and a
 * handle coroutine. These tests only read the definitions and the handler pointer, so the bodies
 * are empty. Registration keeps the first position of a name, while a later entry under that name
 * replaces the earlier one. Problems found during discovery are kept, and check reports the first
 * of them.
 */
#include <halvern/console/commands.hpp>

#include "support/test_commands.hpp"

#include <halvern/console/application.hpp>

#include <gtest/gtest.h>

namespace halvern::console {
namespace {

using testing_commands::Fail;
using testing_commands::Greet;

// Reuses the name greet with a different about text, so registering it after Greet replaces that
// entry where it stands.
struct Named {
    std::string id;
    static parser::Command definition() { return parser::Command("greet").about("Another greeting"); }
    static std::expected<Named, parser::ParseError> from_matches(const parser::Matches&) { return Named{}; }
    task::Task<void> handle(Console&) { co_return; }
};

// Declarations of two test packages, discovered by the tests below.
namespace dup {
// Three distinct types that all define greet. The letter makes each type distinct and gives it its
// own type name, which the duplicate messages quote.
template <char Letter>
struct Greeting {
    // The function-local static keeps the string alive, so the returned view stays valid across
    // calls.
    static std::string_view type_name() {
        static const std::string name = std::string("dup::") + Letter;
        return name;
    }
    static parser::Command definition() { return parser::Command("greet").about("Another greeting"); }
    static std::expected<Greeting, parser::ParseError> from_matches(const parser::Matches&) { return Greeting{}; }
    task::Task<void> handle(Console&) { co_return; }
};
using A = Greeting<'A'>;
using B = Greeting<'B'>;
using C = Greeting<'C'>;
}  // namespace dup

// Its alias greet collides with Greet's name; registration accepts it and check reports the clash.
struct Aliased {
    static parser::Command definition() { return parser::Command("hi").alias("greet"); }
    static std::expected<Aliased, parser::ParseError> from_matches(const parser::Matches&) { return Aliased{}; }
    task::Task<void> handle(Console&) { co_return; }
};

// Defines a verbose flag, which clashes with the application's global verbose option.
struct Loud {
    static parser::Command definition() { return parser::Command("loud").arg(parser::flag("verbose")); }
    static std::expected<Loud, parser::ParseError> from_matches(const parser::Matches&) { return Loud{}; }
    task::Task<void> handle(Console&) { co_return; }
};

// Declares two arguments with the same id, a definition that check refuses.
struct Broken {
    static parser::Command definition() {
        return parser::Command("broken").arg(parser::flag("force")).arg(parser::flag("force"));
    }
    static std::expected<Broken, parser::ParseError> from_matches(const parser::Matches&) { return Broken{}; }
    task::Task<void> handle(Console&) { co_return; }
};

// Collects names in the registry's iteration order, which the tests read as registration order.
std::vector<std::string> names(const Commands& commands) {
    std::vector<std::string> out;
    for (const auto& [name, entry] : commands.entries()) out.push_back(name);
    return out;
}

// Registering the same type again neither duplicates it nor moves it: greet stays first.
TEST(Registration, SameTypeTwiceKeepsOneEntryInPlace) {
    Commands commands;
    commands.register_command<Greet>().register_command<Fail>().register_command<Greet>();
    EXPECT_EQ(names(commands), (std::vector<std::string>{"greet", "fail"}));
}

TEST(Registration, SameNameKeepsThePlaceAndTakesTheNewEntry) {
    Commands commands;
    commands.register_command<Greet>().register_command<Fail>().register_command<Named>();
    EXPECT_EQ(names(commands), (std::vector<std::string>{"greet", "fail"}));
    EXPECT_EQ(commands.find("greet")->definition.get_about(), "Another greeting");
    EXPECT_EQ(commands.find("greet")->handler, &handler<Named>);
    // long_running comes from the command type: serve is marked and greet is not.
    EXPECT_TRUE(testing_commands::test_set().find("serve")->long_running);
    EXPECT_FALSE(testing_commands::test_set().find("greet")->long_running);
}

// The declarations come in the order C, A, B, yet the problems are ordered by type name, A–B then
// B–C. Greet is filed under another package and appears in no problem.
TEST(Discovery, RecordsNamesDeclaredTwiceInOnePackage) {
    const std::vector<CommandDeclaration> declarations{declaration_of<dup::C>("pkg"), declaration_of<dup::A>("pkg"),
                                                       declaration_of<dup::B>("pkg"), declaration_of<Greet>("other")};
    Commands commands;
    commands.discover_from("pkg", declarations);
    EXPECT_EQ(commands.problems(), (std::vector<std::string>{"command `greet` is registered by both `dup::A` and `dup::B`",
                                                             "command `greet` is registered by both `dup::B` and `dup::C`"}));
    EXPECT_EQ(commands.check().error(), "command `greet` is registered by both `dup::A` and `dup::B`");
    // Discovering the same package again adds no repeated problems.
    commands.discover_from("pkg", declarations);
    EXPECT_EQ(commands.problems().size(), 2u);
}

// The same name, declared by two packages and discovered in separate calls, ends with the later
// package's command and records no problem.
TEST(Discovery, ALaterPackageReplacesWithoutAProblem) {
    const std::vector<CommandDeclaration> declarations{declaration_of<Greet>("first"), declaration_of<dup::A>("second")};
    Commands commands;
    commands.discover_from("first", declarations);
    commands.discover_from("second", declarations);
    EXPECT_TRUE(commands.problems().empty());
    EXPECT_EQ(commands.find("greet")->definition.get_about(), "Another greeting");
}

// Relies on the HALVERN_COMMAND_IN at the end of this file, which files Greet under console-tests.
TEST(Discovery, FindsTheStartUpDeclarations) {
    Commands commands;
    commands.discover("console-tests");
    EXPECT_EQ(names(commands), (std::vector<std::string>{"greet"}));
}

// The message names the two commands, greet and hi, rather than their types.
TEST(Check, RefusesAnAliasThatIsAnotherName) {
    Commands commands;
    commands.register_command<Greet>().register_command<Aliased>();
    EXPECT_EQ(commands.check().error(), "command `greet` is registered by both `greet` and `hi`");
}

// The reserved-option clash is reported from the command's definition. A definition with a
// duplicate id is reported with its own validation message after a prefix. The shared test set
// passes both checks.
TEST(Check, RefusesReservedOptionsAndBrokenDefinitions) {
    Commands loud;
    loud.register_command<Loud>();
    EXPECT_TRUE(loud.check().error().starts_with("command `loud` defines argument `verbose`, which conflicts"));
    Commands broken;
    broken.register_command<Broken>();
    EXPECT_EQ(broken.check().error(), "command `broken` is invalid: command `broken` has two arguments with the id `force`");
    EXPECT_TRUE(testing_commands::test_set().check());
}

// An empty registry still prints the heading. Ungrouped names come first in a padded column,
// sorted as fail, greet, serve. Names with a colon prefix follow after a blank line, under a
// one-space header for that prefix.
TEST(List, GroupsCommandsByTheirPrefix) {
    EXPECT_EQ(Commands().list(color::ColorMode::none), "Commands:\n");
    EXPECT_EQ(testing_commands::test_set().list(color::ColorMode::none),
              "Commands:\n"
              "  fail                  Always fails\n"
              "  greet                 Say hello\n"
              "  serve                 Serve the application\n"
              "\n"
              " exit\n"
              "  exit:code             Exit with a code\n");
}

// application_command wraps the set under a top-level command with the global options, and
// bin_name sets the usage name. After build, render_help prints the version line, usage, options
// and the same grouped listing.
TEST(ApplicationCommand, HelpShowsOptionsAndCommands) {
    auto app = application_command(testing_commands::test_set(), color::ColorMode::none);
    app.bin_name("journal");
    app.build();
    EXPECT_EQ(app.render_help(false),
              "Halvernkit 0.1.4\n\n"
              "Usage: journal [OPTIONS] <COMMAND>\n\n"
              "Options:\n"
              "  -q, --quiet           Show errors only\n"
              "  -v, --verbose         Increase output detail (-v, -vv, -vvv)\n"
              "  -n, --no-interaction  Use prompt defaults without asking questions\n"
              "  -h, --help            Print help\n"
              "  -V, --version         Print version\n\n"
              "Commands:\n"
              "  fail                  Always fails\n"
              "  greet                 Say hello\n"
              "  serve                 Serve the application\n"
              "\n"
              " exit\n"
              "  exit:code             Exit with a code\n\n");
}

}  // namespace
}  // namespace halvern::console

// Files Greet under the package console-tests at start-up; FindsTheStartUpDeclarations discovers
// this declaration.
HALVERN_COMMAND_IN("console-tests", halvern::console::testing_commands::Greet)
