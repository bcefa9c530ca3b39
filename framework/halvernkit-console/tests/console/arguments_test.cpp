/*
 * Tests the console's argument layer against a small application with migrate and serve commands.
 * The early tests cover which tokens count as reserved global options, where a default command is
 * inserted, how verbosity is counted across command levels, and the exact text, streams and exit
 * code of parse failures, help and version. The report helper runs the dispatcher's steps on a
 * capturing console so each case can compare stdout, stderr and the code. The later tests call the
 * message builders directly on hand-made ParseErrors, then check the reserved-name and definition
 * rules.
 */
#include <halvern/console/arguments.hpp>

#include <halvern/console/console.hpp>
#include <halvern/console/verbosity.hpp>

#include <gtest/gtest.h>

namespace halvern::console::arguments {
namespace {

using parser::Arg;
using parser::ArgAction;
using parser::Command;

// An application command as the console builds it, with two commands of its own.
Command test_application() {
    // The reserved quiet, verbose and no-interaction options come from global_options, so the
    // tests parse them as the console would. The display name and version set here are what -V
    // prints.
    Command app("app");
    app.display_name("Halvernkit").version("0.1.4").subcommand_required().disable_help_subcommand();
    for (auto& option : global_options()) app.arg(std::move(option));
    app.subcommand(Command("migrate")
                       .about("Run the database migrations")
                       .arg(parser::flag("force").help("Force the operation to run in production"))
                       .arg(Arg("step").long_name("step").integer(parser::IntegerRange{1, 100})));
    app.subcommand(Command("serve").about("Serve the application"));
    return app;
}

std::vector<std::string> line(std::initializer_list<const char*> arguments) {
    // argv[0] is a full path; the expected usage lines show only its last component, journal, as
    // the program name.
    std::vector<std::string> out{"/usr/local/bin/journal"};
    out.insert(out.end(), arguments.begin(), arguments.end());
    return out;
}

// What the dispatcher does with a command line up to running the command: parse a copy with
// per-level verbose counters, apply the quiet/verbose rule, report failures.
struct Reported {
    ExitCode code;
    std::string out;
    std::string err;
};

Reported report(std::vector<std::string> argv) {
    const Command app = test_application();
    Command parse_copy = with_local_verbose(app);
    // The quiet/verbose check runs on the copy's parse result, and the report uses that same
    // copy's bin name.
    auto parsed = check_quiet_verbose(parse_copy, parse_copy.try_get_matches(argv));
    auto console = Console::capturing();
    // A successful parse leaves code 0 and prints nothing. Help, version and errors all arrive as
    // parse failures, and report_error picks the code and the stream: 0 for help and version, 2
    // for errors, as the tests below expect.
    ExitCode code = 0;
    // Falls back to "app" only when the parse set no bin name.
    if (!parsed) code = report_error(parsed.error(), app, parse_copy.get_bin_name().value_or("app"), argv, console);
    auto [out, err] = std::move(console).into_output();
    return {code, out, err};
}

TEST(GlobalOption, RecognisesOnlyTheReservedForms) {
    // Clusters of q, v and n are accepted in any order and count.
    for (const char* yes : {"--quiet", "--verbose", "--no-interaction", "-v", "-vvv", "-nqv", "-q"}) {
        SCOPED_TRACE(yes);
        EXPECT_TRUE(is_global_option(yes));
    }
    // All of these are refused: a value on a flag, a bare dash or double dash, another short
    // letter in a cluster (-vx), help, a positional word, and bytes that aren't UTF-8.
    for (const char* no : {"--quiet=1", "-", "--", "-h", "serve", "-vx", "--help", "-\xff", "--verbose\xff"}) {
        SCOPED_TRACE(no);
        EXPECT_FALSE(is_global_option(no));
    }
}

TEST(DefaultCommand, InsertsAfterTheGlobalOptions) {
    using V = std::vector<std::string>;
    // With no arguments, the default command is the whole line.
    EXPECT_EQ(with_default_command({}, "serve"), (V{"serve"}));
    EXPECT_EQ(with_default_command({"-n", "-v"}, "serve"), (V{"-n", "-v", "serve"}));
    // The command goes after the leading global options and before the first other argument, which
    // then belongs to the command.
    EXPECT_EQ(with_default_command({"-v", "--port=80"}, "serve"), (V{"-v", "serve", "--port=80"}));
    // Nothing is inserted when a command is already named, or when help or version is asked for.
    EXPECT_EQ(with_default_command({"migrate"}, "serve"), (V{"migrate"}));
    EXPECT_EQ(with_default_command({"-q", "--help"}, "serve"), (V{"-q", "--help"}));
    EXPECT_EQ(with_default_command({"-V"}, "serve"), (V{"-V"}));
}

TEST(Verbosity, CountsVerboseAcrossLevels) {
    // -v counts add up across the top level and the command: one is verbose, two very verbose,
    // four debug. Quiet at either level gives quiet.
    const std::pair<std::vector<std::string>, Verbosity> cases[] = {
        {line({"serve"}), Verbosity::normal},
        {line({"-v", "serve"}), Verbosity::verbose},
        {line({"serve", "-v"}), Verbosity::verbose},
        {line({"-v", "serve", "-v"}), Verbosity::very_verbose},
        {line({"-vv", "serve"}), Verbosity::very_verbose},
        {line({"serve", "-vvvv"}), Verbosity::debug},
        {line({"serve", "--quiet"}), Verbosity::quiet},
        {line({"-q", "serve"}), Verbosity::quiet},
    };
    for (const auto& [argv, expected] : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(argv, " ")));
        Command parse_copy = with_local_verbose(test_application());
        auto parsed = check_quiet_verbose(parse_copy, parse_copy.try_get_matches(argv));
        ASSERT_TRUE(parsed) << parsed.error().plain();
        EXPECT_EQ(verbosity::from_matches(*parsed), expected);
    }
}

// -n given after the subcommand is still read through the top-level matches.
TEST(Verbosity, NoInteractionIsSeenAtTheTopWhereverGiven) {
    Command parse_copy = with_local_verbose(test_application());
    auto parsed = parse_copy.try_get_matches(line({"serve", "-n"}));
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->get_flag("no-interaction"));
}

TEST(ArgumentErrors, ReportTheErrorAndTheUsageOfTheCommandReached) {
    constexpr const char* kApp = "journal [OPTIONS] <COMMAND>";
    constexpr const char* kMigrate = "journal migrate [OPTIONS]";
    const struct {
        std::vector<std::string> argv;
        const char* error;
        const char* usage;
    } cases[] = {
        // Quiet and verbose conflict across levels and at one.
        {line({"-q", "migrate", "-v"}), "argument `--quiet` can't be used with `--verbose`", kMigrate},
        {line({"migrate", "-v", "-q"}), "argument `--quiet` can't be used with `--verbose`", kMigrate},
        {line({"migrat"}), "unknown command `migrat`", kApp},
        {line({"-v"}), "command `journal` requires a subcommand\nAvailable commands: migrate, serve", kApp},
        // An unexpected option is named as typed.
        {line({"migrate", "--forse"}), "unexpected argument `--forse`", kMigrate},
        // Numbers outside their range, not numbers, missing.
        {line({"migrate", "--step", "500"}), "invalid value `500` for `--step`\nexpected a number from 1 to 100",
         kMigrate},
        {line({"migrate", "--step=x"}), "invalid value `x` for `--step`\nexpected a whole number", kMigrate},
        {line({"migrate", "--step"}), "argument `--step` requires a value", kMigrate},
        // Flags and single values only once.
        {line({"migrate", "--step", "1", "--step", "2"}), "argument `--step` can't be used multiple times", kMigrate},
        {line({"migrate", "--step=1", "--step=1"}), "argument `--step` can't be used multiple times", kMigrate},
        {line({"migrate", "--force", "--force"}), "argument `--force` can't be used multiple times", kMigrate},
        {line({"migrate", "-q", "-q"}), "argument `--quiet` can't be used multiple times", kMigrate},
        {line({"-nn", "migrate"}), "argument `--no-interaction` can't be used multiple times", kMigrate},
        {line({"migrate", "\xff"}), "an argument contains invalid UTF-8", kMigrate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.argv, " ")));
        const auto reported = report(c.argv);
        // Every argument error exits 2 and writes nothing to standard output.
        EXPECT_EQ(reported.code, 2);
        EXPECT_EQ(reported.out, "");
        // Stderr holds the error, a blank line, and the usage of the deepest command reached (the
        // app's for an unknown or missing command). Then come another blank line and the help
        // hint.
        EXPECT_EQ(reported.err,
                  fmt::format("{}\n\nUsage: {}\n\nFor more information, try `--help`.\n", c.error, c.usage));
    }
}

// Counted and level-wide options may repeat, and a flag given once at each level is given once.
TEST(ArgumentErrors, CountedAndLevelWideOptionsMayRepeat) {
    const std::vector<std::string> lines[] = {
        line({"migrate", "-v", "-v"}),
        line({"-n", "migrate", "-n"}),
        line({"migrate", "--help", "--help"}),
    };
    for (const auto& argv : lines) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(argv, " ")));
        const auto reported = report(argv);
        // Exit 0 with empty stderr; standard output isn't checked, since the --help line prints
        // its help there.
        EXPECT_EQ(reported.code, 0);
        EXPECT_EQ(reported.err, "");
    }
}

TEST(HelpAndVersion, VersionAlone) {
    // -V prints the display name and version to standard output and exits 0.
    const auto reported = report(line({"-V"}));
    EXPECT_EQ(reported.code, 0);
    EXPECT_EQ(reported.out, "Halvernkit 0.1.4\n");
    // --quiet silences the version text.
    EXPECT_EQ(report(line({"-V", "--quiet"})).out, "");
    // -V is known only at the top level: after a subcommand it is an unexpected argument, reported
    // with that command's usage.
    EXPECT_TRUE(report(line({"migrate", "-V"})).err.starts_with("unexpected argument `-V`\n\nUsage: journal migrate"));
}

TEST(HelpAndVersion, HelpFindsTheNamedCommandWhereverItStands) {
    const auto after = report(line({"migrate", "--help"}));
    const auto before = report(line({"--help", "migrate"}));
    EXPECT_EQ(after.code, 0);
    // Help for a command reads the same whether --help comes before or after the command's name.
    EXPECT_EQ(after.out, before.out);
    EXPECT_TRUE(after.out.starts_with("Run the database migrations\n\nUsage: journal migrate [OPTIONS]\n")) << after.out;
    // The command's help also lists the global options.
    EXPECT_NE(after.out.find("  -q, --quiet           Show errors only\n"), std::string::npos) << after.out;
    // Quiet suppresses the help output, but the code stays 0.
    EXPECT_EQ(report(line({"--help", "-q"})).out, "");
    EXPECT_EQ(report(line({"--help", "-q"})).code, 0);
}

TEST(Label, ShortensArgumentNames) {
    // The value placeholder is cut after a space or '=', a trailing ... is dropped, brackets
    // become angle brackets, and a plain <ID> is kept.
    EXPECT_EQ(argument_label("--sleep <SECONDS>"), "--sleep");
    EXPECT_EQ(argument_label("--sleep=<SECONDS>"), "--sleep");
    EXPECT_EQ(argument_label("-v..."), "-v");
    EXPECT_EQ(argument_label("[IDS]..."), "<IDS>");
    EXPECT_EQ(argument_label("<ID>"), "<ID>");
}

TEST(ValidationText, RewordsRangesOnly) {
    // An integer parse failure gets fixed wording.
    EXPECT_EQ(validation_text(parser::IntegerParseError{}), "expected a whole number");
    // Only the form "N is not in A..=B" is reworded, into a from/to range; any other string comes
    // back as is.
    EXPECT_EQ(validation_text(std::string("7 is not in 1..=5")), "expected a number from 1 to 5");
    EXPECT_EQ(validation_text(std::string("7 is not in range")), "7 is not in range");
    EXPECT_EQ(validation_text(std::string("odd")), "odd");
}

TEST(OwnMessage, ConflictForms) {
    using parser::ContextKind;
    // Builds an argument-conflict error for --once, with an optional list of prior arguments.
    auto failure = [](std::optional<parser::ContextValue> prior) {
        parser::ParseError error(parser::ErrorKind::argument_conflict);
        error.insert(ContextKind::invalid_arg, std::string("--once"));
        if (prior) error.insert(ContextKind::prior_arg, *prior);
        return error;
    };
    using List = std::vector<std::string>;
    // With no prior-argument context, or for a raw error, parse gives no message of its own.
    EXPECT_EQ(parse(failure(std::nullopt)), std::nullopt);
    EXPECT_EQ(parse(failure(List{})), "argument `--once` can't be used with the other specified arguments");
    // A prior list holding the argument itself means the argument was repeated.
    EXPECT_EQ(parse(failure(List{"--once"})), "argument `--once` can't be used multiple times");
    // A single prior is named by its label, with the placeholder cut; two or more are listed with
    // their placeholders kept.
    EXPECT_EQ(parse(failure(List{"--sleep <S>"})), "argument `--once` can't be used with `--sleep`");
    EXPECT_EQ(parse(failure(List{"--a <A>", "--b"})), "argument `--once` can't be used with:\n  --a <A>\n  --b");
    const auto raw = parser::ParseError::raw(parser::ErrorKind::argument_conflict, "use one of them");
    EXPECT_EQ(parse(raw), std::nullopt);
    // error_text of a raw error keeps its text and adds only the help hint after a blank line.
    EXPECT_EQ(error_text(raw), "use one of them\n\nFor more information, try `--help`.");
}

TEST(OwnMessage, MissingArgumentsAndValueCounts) {
    using parser::ContextKind;
    parser::ParseError one(parser::ErrorKind::missing_required_argument);
    one.insert(ContextKind::invalid_arg, std::vector<std::string>{"<ID>"});
    // One missing argument is named on its own. Two are listed by label, so "--queue <QUEUE>"
    // shows as --queue.
    EXPECT_EQ(parse(one), "missing required argument `<ID>`");
    parser::ParseError two(parser::ErrorKind::missing_required_argument);
    two.insert(ContextKind::invalid_arg, std::vector<std::string>{"<ID>", "--queue <QUEUE>"});
    EXPECT_EQ(parse(two), "missing required arguments:\n  <ID>\n  --queue");
    parser::ParseError few(parser::ErrorKind::too_few_values);
    few.insert(ContextKind::invalid_arg, std::string("[IDS]..."))
        .insert(ContextKind::min_values, std::int64_t{2})
        .insert(ContextKind::actual_num_values, std::int64_t{1});
    // Value-count errors name the argument by label ([IDS]... as <IDS>) and use "value" for a
    // count of 1.
    EXPECT_EQ(parse(few), "argument `<IDS>` requires at least 2 values; received 1");
    parser::ParseError wrong(parser::ErrorKind::wrong_number_of_values);
    wrong.insert(ContextKind::invalid_arg, std::string("--pair <P>"))
        .insert(ContextKind::expected_num_values, std::int64_t{1})
        .insert(ContextKind::actual_num_values, std::int64_t{3});
    EXPECT_EQ(parse(wrong), "argument `--pair` requires 1 value; received 3");
}

TEST(Reserved, RefusesTheGlobalNames) {
    // Each argument clashes with a reserved option by a different route: its id, a short name, a
    // long alias or a short alias.
    const std::pair<Arg, const char*> offenders[] = {
        {Arg("verbose").long_name("loud"), "verbose"},
        {Arg("silent").long_name("silent").short_name('q'), "silent"},
        {Arg("batch").long_name("batch").long_alias("no-interaction"), "batch"},
        {Arg("x").long_name("x").short_alias('n'), "x"},
    };
    for (const auto& [arg, id] : offenders) {
        SCOPED_TRACE(id);
        // The clash sits in a subcommand, so check_reserved walks nested commands; its error names
        // that command and the argument's id.
        auto checked = check_reserved(Command("tool").subcommand(Command("inner").arg(arg)));
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(),
                  fmt::format("command `inner` defines argument `{}`, which conflicts with the console's reserved quiet, "
                              "verbose, or no-interaction options; remove it and use `Console::verbosity()` or "
                              "`Console::is_interactive()` instead",
                              id));
    }
    // An argument with no reserved id or name passes.
    EXPECT_TRUE(check_reserved(Command("tool").arg(parser::flag("force", 'f'))));
}

TEST(Definition, ConsistencyCheckFindsBrokenRules) {
    EXPECT_EQ(Command("tool").arg(parser::flag("a")).arg(parser::flag("a")).problem(),
              "command `tool` has two arguments with the id `a`");
    EXPECT_EQ(Command("tool").arg(parser::flag("a", 'x')).arg(parser::flag("b", 'x')).problem(),
              "command `tool` uses the short name `-x` for two arguments");
    // -h clashes with the built-in help short name and gets the same two-arguments message.
    EXPECT_EQ(Command("tool").arg(parser::flag("a", 'h')).problem(), "command `tool` uses the short name `-h` for two arguments");
    // conflicts_with must name an id that the command declares.
    EXPECT_EQ(Command("tool").arg(parser::flag("a").conflicts_with("b")).problem(),
              "argument `a` of command `tool` conflicts with `b`, which the command doesn't declare");
    // The test application itself breaks none of these rules.
    EXPECT_EQ(test_application().problem(), std::nullopt);
}

}  // namespace
}  // namespace halvern::console::arguments
