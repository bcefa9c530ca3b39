/*
 * Runs commands end to end. run parses the argument list against a command set, applies the global
 * options to the console and dispatches to the chosen command, returning an exit code or the
 * command's error. run_in supplies the application context this needs; without it, run panics.
 * Usage errors exit with 2 and print the message, usage and a help hint to standard error, while a
 * command's own error is returned unprinted. Further tests cover help on pipes and terminals, the
 * handler adaptor and the per-application Runner cell.
 */
#include <halvern/console/run.hpp>

#include "support/app_context.hpp"
#include "support/test_commands.hpp"

#include <halvern/console/console.hpp>
#include <halvern/console/prompt.hpp>
#include <halvern/console/runner.hpp>
#include <halvern/panic.hpp>

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvern::console {
namespace {

using testing_commands::app_context;
using testing_commands::run_in;

// Holds what one dispatch leaves behind: the result plus the captured streams and the settings the
// global options set, all read from the console after the run.
struct Ran {
    Result<ExitCode> outcome;
    std::string out;
    std::string err;
    Verbosity verbosity;
    bool no_interaction;
};

// Runs against the shared test set on a fresh capturing console. Verbosity and no_interaction are
// read before into_output consumes the console. The default program path shows up in usage as
// journal, its last component.
Ran dispatch(std::vector<std::string> arguments, std::string program = "/usr/local/bin/journal") {
    const auto commands = testing_commands::test_set();
    auto console = Console::capturing();
    RunRecord record;
    auto outcome = run_in(app_context(), run(commands, std::move(program), std::move(arguments), console, record));
    const auto verbosity = console.verbosity();
    const bool no_interaction = console.no_interaction();
    auto [out, err] = std::move(console).into_output();
    return {std::move(outcome), out, err, verbosity, no_interaction};
}

// greet repeats its line --times times, and exit:code returns its argument as the exit code.
TEST(Dispatch, RunsTheNamedCommandWithItsArguments) {
    const auto ran = dispatch({"greet", "--name", "journal", "--times", "2"});
    ASSERT_TRUE(ran.outcome);
    EXPECT_EQ(*ran.outcome, 0);
    EXPECT_EQ(ran.out, "hello journal\nhello journal\n");
    EXPECT_EQ(dispatch({"exit:code", "7"}).outcome.value(), 7);
}

// The command's error comes back as the outcome and nothing is printed.
TEST(Dispatch, PassesTheCommandsErrorOnWithoutPrintingIt) {
    const auto ran = dispatch({"fail"});
    ASSERT_FALSE(ran.outcome);
    EXPECT_EQ(ran.outcome.error().to_string(), "the command failed");
    EXPECT_EQ(ran.err, "");
}

TEST(Dispatch, AppliesTheGlobalOptions) {
    // -v counts wherever it appears: once before and once after the command gives very_verbose.
    EXPECT_EQ(dispatch({"-v", "greet", "-v"}).verbosity, Verbosity::very_verbose);
    EXPECT_EQ(dispatch({"greet", "-v"}).verbosity, Verbosity::verbose);
    EXPECT_TRUE(dispatch({"greet", "-n"}).no_interaction);
    EXPECT_FALSE(dispatch({"greet"}).no_interaction);
    EXPECT_EQ(dispatch({"greet", "--quiet"}).out, "");
}

TEST(Dispatch, PrintsTheVersion) {
    const auto ran = dispatch({"-V"});
    EXPECT_EQ(ran.outcome.value(), 0);
    EXPECT_EQ(ran.out, "Halvernkit 0.1.4\n");
}

// An unknown name exits with 2, with nothing on standard output and the message, usage and hint on
// standard error.
TEST(Dispatch, RefusesAnUnknownCommand) {
    const auto ran = dispatch({"migrat"});
    EXPECT_EQ(ran.outcome.value(), 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err,
              "unknown command `migrat`\n\nUsage: journal [OPTIONS] <COMMAND>\n\nFor more information, try `--help`.\n");
}

// The conflict is reported with the usage of the subcommand where the two options met.
TEST(Dispatch, RefusesQuietWithVerbose) {
    const auto ran = dispatch({"-q", "greet", "-v"});
    EXPECT_EQ(ran.outcome.value(), 2);
    EXPECT_TRUE(ran.err.starts_with("argument `--quiet` can't be used with `--verbose`\n\nUsage: journal greet [OPTIONS]\n"))
        << ran.err;
}

// Here the program name is used as given. The message lists the commands in registration order,
// unlike the sorted help listing.
TEST(Dispatch, NeedsACommand) {
    const auto ran = dispatch({"-n"}, "app");
    EXPECT_EQ(ran.outcome.value(), 2);
    EXPECT_TRUE(ran.err.starts_with("command `app` requires a subcommand\nAvailable commands: greet, fail, exit:code, serve\n\n"
                                    "Usage: app [OPTIONS] <COMMAND>"))
        << ran.err;
}

// A capturing console gets help without escapes, and a command's help starts with its about text.
TEST(Dispatch, HelpIsPlainOnACapturedConsole) {
    const auto ran = dispatch({"--help"});
    EXPECT_EQ(ran.outcome.value(), 0);
    EXPECT_TRUE(ran.out.starts_with("Halvernkit 0.1.4\n\nUsage: journal [OPTIONS] <COMMAND>\n\nOptions:\n")) << ran.out;
    EXPECT_NE(ran.out.find("Commands:\n  fail"), std::string::npos);
    EXPECT_EQ(ran.out.find('\x1b'), std::string::npos);
    const auto command_help = dispatch({"greet", "--help"});
    EXPECT_TRUE(command_help.out.starts_with("Say hello\n\nUsage: journal greet [OPTIONS]\n")) << command_help.out;
}

// argument_conflict prints the text with the command's usage and hint and yields 2 as the exit
// code.
TEST(Dispatch, ReportsArgumentsTheCommandRefusesAfterParsing) {
    struct Picky {
        static parser::Command definition() { return parser::Command("picky"); }
        static std::expected<Picky, parser::ParseError> from_matches(const parser::Matches&) { return Picky{}; }
        task::Task<ExitCode> handle(Console& console) { co_return console.argument_conflict("picky", "use one or the other"); }
    };
    Commands commands;
    commands.register_command<Picky>();
    auto console = Console::capturing();
    RunRecord record;
    const auto outcome = run_in(app_context(), run(commands, "journal", {"picky"}, console, record));
    EXPECT_EQ(outcome.value(), 2);
    EXPECT_EQ(std::move(console).into_output().second,
              "use one or the other\n\nUsage: journal picky [OPTIONS]\n\nFor more information, try `--help`.\n");
}

// During the run, commands() reports the bin name taken from the last path component. A fresh
// application context afterwards reports the top-level command's own name, app.
TEST(Dispatch, KeepsTheHelpCopyForTheListingCommands) {
    struct Lister {
        static parser::Command definition() { return parser::Command("lister"); }
        static std::expected<Lister, parser::ParseError> from_matches(const parser::Matches&) { return Lister{}; }
        task::Task<void> handle(Console& console) {
            console.line(*console::commands().get_bin_name());
            co_return;
        }
    };
    Commands commands;
    commands.register_command<Lister>();
    auto console = Console::capturing();
    RunRecord record;
    (void)run_in(app_context(), run(commands, "/opt/bin/journal", {"lister"}, console, record));
    EXPECT_EQ(std::move(console).into_output().first, "journal\n");
    const auto context = app_context();
    EXPECT_EQ(context.sync_scope([] { return console::commands().name(); }), "app");
}

// Running without run_in panics, and the message names the operation that needs the application.
TEST(Dispatch, PanicsOutsideTheApplication) {
    const auto commands = testing_commands::test_set();
    auto console = Console::capturing();
    try {
        RunRecord record;
        (void)testkit::run(run(commands, "journal", {"greet"}, console, record));
        FAIL() << "no panic";
    } catch (const PanicException& panic) {
        EXPECT_NE(panic.message().find("`console command execution` can only be used inside the application"),
                  std::string::npos)
            << panic.message();
    }
}

// from_matches always fails, so handle is not reached; ran would record it if it were.
struct Refuses {
    static inline bool ran = false;
    static parser::Command definition() { return parser::Command("refuses"); }
    static std::expected<Refuses, parser::ParseError> from_matches(const parser::Matches&) {
        return std::unexpected(parser::ParseError::raw(parser::ErrorKind::invalid_value, "bad input"));
    }
    task::Task<void> handle(Console&) {
        ran = true;
        co_return;
    }
};

// `--help` on the process's own streams, in a child whose standard output is `fd` (a pipe) or
// a pseudo-terminal; the text the parent read.
std::string help_in_child(bool on_terminal, const char* no_color) {
    int fds[2] = {-1, -1};
    int master = -1;
    pid_t child = -1;
    // A pseudo-terminal makes the child's streams a terminal; otherwise a pipe carries standard
    // output only.
    if (on_terminal) {
        child = ::forkpty(&master, nullptr, nullptr, nullptr);
    } else {
        if (::pipe(fds) != 0) return "pipe failed";
        child = ::fork();
    }
    if (child == 0) {
        // The environment changes happen in the child only, leaving the parent's environment
        // untouched.
        if (!on_terminal) ::dup2(fds[1], STDOUT_FILENO);
        if (no_color != nullptr) ::setenv("NO_COLOR", no_color, 1);
        ::setenv("TERM", "xterm-256color", 1);
        auto console = Console::standard();
        const auto commands = testing_commands::test_set();
        RunRecord record;
        auto outcome = run_in(app_context(), run(commands, "journal", {"--help"}, console, record));
        std::_Exit(outcome && *outcome == 0 ? 0 : 1);
    }
    const int read_fd = on_terminal ? master : fds[0];
    // The parent closes its copy of the write end; while it stayed open, reads would never see end
    // of file.
    if (!on_terminal) ::close(fds[1]);
    std::string text;
    char buffer[1024];
    ssize_t got = 0;
    while ((got = ::read(read_fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(read_fd);
    // The text counts only if the child exited with 0, which needs the help run to succeed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child failed";
}

// A pipe and NO_COLOR both give help without escapes; only a plain terminal gets colours. On the
// terminal, lines end in a carriage return and a line feed.
TEST(Dispatch, HelpHasNoEscapesThroughAPipeOrWithNoColor) {
    const auto piped = help_in_child(false, nullptr);
    EXPECT_TRUE(piped.starts_with("Halvernkit 0.1.4\n")) << piped;
    EXPECT_EQ(piped.find('\x1b'), std::string::npos);
    const auto no_color = help_in_child(true, "1");
    EXPECT_TRUE(no_color.starts_with("Halvernkit 0.1.4\r\n")) << no_color;
    EXPECT_EQ(no_color.find('\x1b'), std::string::npos);
    EXPECT_NE(help_in_child(true, nullptr).find('\x1b'), std::string::npos);  // a terminal gets colours
}

// handler<T> calls from_matches first, and its failure is returned as a ParseError-typed error
// before handle can run; nothing is printed.
TEST(Adaptor, AFailingFromMatchesNeverRunsTheCommand) {
    auto console = Console::capturing();
    const auto outcome = testkit::run(handler<Refuses>(parser::Matches{}, console));
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().to_string().starts_with("error: bad input")) << outcome.error().to_string();
    EXPECT_EQ(outcome.error().type(), "halvern::console::parser::ParseError");
    EXPECT_FALSE(Refuses::ran);
    EXPECT_EQ(std::move(console).into_output().second, "");
}

// runner() panics in an application whose RunnerCell was never filled.
TEST(Runner, PanicsWhenTheApplicationSetNone) {
    const auto context = app_context();
    try {
        context.sync_scope([] { (void)runner(); });
        FAIL() << "no panic";
    } catch (const PanicException& panic) {
        EXPECT_EQ(panic.message(), "the application sets how a command runs another before it runs one");
    }
}

// fill reports whether it stored the value: the first fill succeeds and the second is refused.
// runner() then returns that first pointer every time.
TEST(Runner, TheFirstFillWins) {
    const auto context = app_context();
    auto first = std::make_shared<const Runner>([](std::vector<std::string>, Console&) -> task::Task<ExitCode> { co_return 3; });
    auto second = std::make_shared<const Runner>([](std::vector<std::string>, Console&) -> task::Task<ExitCode> { co_return 4; });
    EXPECT_TRUE(context.local<RunnerCell>()->fill(first));
    EXPECT_FALSE(context.local<RunnerCell>()->fill(second));
    context.sync_scope([&] {
        EXPECT_EQ(runner(), first);
        EXPECT_EQ(runner(), runner());
    });
}

}  // namespace
}  // namespace halvern::console
