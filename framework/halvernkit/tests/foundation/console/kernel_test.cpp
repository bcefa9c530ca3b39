/*
 * Tests the console kernel, which runs a command line inside an application. A few tiny commands
 * each end one way: an exit code, an error result, a panic, a write, a long-running serve, or a
 * nested run through the context's runner. run_line runs a line through run_in_context with a
 * fresh test application, a capturing console and a chosen LineOrigin. default_to_serve and
 * runs_long are tested on their own, and the remaining tests fix the exit codes for failures,
 * panics, closed output and cancelled prompts, and the trace span that a finished command leaves.
 */
#include <halvern/foundation/console/kernel.hpp>

#include "support/foundation/test_application.hpp"

#include <halvern/console/io_failure.hpp>
#include <halvern/console/prompt.hpp>
#include <halvern/console/runner.hpp>
#include <halvern/context/context.hpp>
#include <halvern/panic.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/trace/capture.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace halvern::foundation::console {
namespace {

using halvern::console::Console;
namespace parser = halvern::console::parser;

// Small commands that end in each of the ways a command can end.
template <class Self>
struct NoArguments {
    // Gives a command with no arguments a from_matches that ignores the matches and returns a
    // default-constructed Self.
    static std::expected<Self, parser::ParseError> from_matches(const parser::Matches&) { return Self{}; }
};

struct Three : NoArguments<Three> {
    static parser::Command definition() { return parser::Command("three").about("Exit with 3"); }
    // The handlers return ExitCode, Result<void> or void, and the kernel turns each one into an
    // exit code.
    task::Task<ExitCode> handle(Console&) { co_return ExitCode{3}; }
};

struct Fails : NoArguments<Fails> {
    static parser::Command definition() { return parser::Command("fails").about("Fail"); }
    task::Task<Result<void>> handle(Console&) {
        // The context wraps the cause, and the printed message reads "context: cause".
        co_return std::unexpected(error::Error::msg("the disk is full").context("saving the draft failed"));
    }
};

struct Panics : NoArguments<Panics> {
    static parser::Command definition() { return parser::Command("panics").about("Panic"); }
    task::Task<void> handle(Console&) {
        halvern::panic("the ledger is inconsistent");
        co_return;
    }
};

struct Writes : NoArguments<Writes> {
    static parser::Command definition() { return parser::Command("writes").about("Write a line"); }
    task::Task<void> handle(Console& console) {
        console.line("written");
        co_return;
    }
};

struct Serve : NoArguments<Serve> {
    // Marks the command long-running, which runs_long reads from the registered set.
    static constexpr bool long_running = true;
    static parser::Command definition() { return parser::Command("serve").about("Serve"); }
    task::Task<void> handle(Console& console) {
        console.line("serving");
        co_return;
    }
};

// Runs a line through the runner of its own context and writes the exit code and what the
// inner run wrote.
struct Nested {
    std::vector<std::string> line;
    static parser::Command definition() {
        // Takes zero or more values, so everything after "--" in the outer line becomes the inner
        // line.
        return parser::Command("nested").about("Run a line").arg(parser::Arg("line").num_args(0, std::numeric_limits<std::size_t>::max()));
    }
    static std::expected<Nested, parser::ParseError> from_matches(const parser::Matches& matches) {
        return Nested{matches.get_many("line")};
    }
    task::Task<void> handle(Console& console) {
        auto runner = halvern::console::runner();
        Console captured = Console::capturing();
        // The inner run writes to its own capturing console, and its exit code, out and err are
        // then printed as "code|out|err".
        const ExitCode code = co_await (*runner)(line, captured);
        auto [out, err] = std::move(captured).into_output();
        console.line(fmt::format("{}|{}|{}", code, out, err));
    }
};

halvern::console::Commands test_commands() {
    halvern::console::Commands commands;
    commands.register_command<Three>()
        .register_command<Fails>()
        .register_command<Panics>()
        .register_command<Writes>()
        .register_command<Serve>()
        .register_command<Nested>();
    return commands;
}

struct Ran {
    ExitCode code;
    std::string out;
    std::string err;
};

Ran run_line(std::vector<std::string> args, LineOrigin origin = LineOrigin::process,
             Console console = Console::capturing()) {
    // Each call builds a fresh application holding only test_commands.
    auto application = testkit::application({.commands = test_commands()});
    const ExitCode code = testkit::run(run_in_context(application, "journal", std::move(args), console, origin));
    auto [out, err] = std::move(console).into_output();
    return {code, out, err};
}

TEST(DefaultToServe, PutsServeWhereTheLineNamesNoCommand) {
    // serve goes after the leading global options unless help or version is asked for, or a
    // command is named; an unrecognised option such as -x gets serve in front of it, and "--port
    // 8000" counts as serve's own option.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases{
        {{}, {"serve"}},
        {{"--quiet"}, {"--quiet", "serve"}},
        {{"-vv", "--port", "8000"}, {"-vv", "serve", "--port", "8000"}},
        {{"-nq", "-v"}, {"-nq", "-v", "serve"}},
        {{"-h"}, {"-h"}},
        {{"--help"}, {"--help"}},
        {{"-q", "-V"}, {"-q", "-V"}},
        {{"--version"}, {"--version"}},
        {{"migrate", "--force"}, {"migrate", "--force"}},
        {{"-x"}, {"serve", "-x"}},
    };
    for (const auto& [given, expected] : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(given, " ")));
        EXPECT_EQ(default_to_serve(given), expected);
    }
}

TEST(RunsLong, OnlyALongRunningCommandGetsTheWholeRuntime) {
    const auto commands = test_commands();
    // An empty or options-only line counts as long because it defaults to serve; an unknown
    // command, help or version doesn't.
    const std::vector<std::pair<std::vector<std::string>, bool>> cases{
        {{}, true},
        {{"-q"}, true},
        {{"--port", "8000"}, true},
        {{"serve"}, true},
        {{"-v", "writes"}, false},
        {{"three"}, false},
        {{"-V"}, false},
        {{"--help"}, false},
        {{"unknown"}, false},
    };
    for (const auto& [line, long_running] : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(line, " ")));
        EXPECT_EQ(runs_long(commands, line), long_running);
    }
}

TEST(ConsoleKernel, ACommandsCodeIsTheExitCodeAndMarksItsSpan) {
    trace::fakes::Capture capture;
    const Ran ran = run_line({"three"});
    EXPECT_EQ(ran.code, 3);
    const auto events = capture.events("halvern::console");
    ASSERT_FALSE(events.empty());
    // The last event from the halvern::console target is the command's finish record, carrying its
    // exit code and duration.
    const auto& finished = events.back();
    EXPECT_EQ(finished.message(), "Command finished");
    EXPECT_EQ(finished.field("exit_code"), trace::Value(std::int64_t{3}));
    EXPECT_TRUE(std::holds_alternative<double>(finished.field("duration_ms")));
    ASSERT_EQ(finished.spans, std::vector<std::string>{"command"});
    trace::Fields span = finished.span_fields.front();
    auto field = [&](std::string_view name) {
        for (const auto& f : span) {
            if (f.name == name) return f.value;
        }
        return trace::Value{};
    };
    // A non-zero exit marks the command span's status as error and records the code on it.
    EXPECT_EQ(field("otel.status_code"), trace::Value(std::string("error")));
    EXPECT_EQ(field("process.exit.code"), trace::Value(std::int64_t{3}));
}

TEST(ConsoleKernel, FailuresEndWithOneAndTheirMessage) {
    const Ran failed = run_line({"fails"});
    EXPECT_EQ(failed.code, 1);
    EXPECT_NE(failed.err.find("saving the draft failed: the disk is full"), std::string::npos) << failed.err;
}

TEST(ConsoleKernel, PanicsEndWithOneAndTheirMessage) {
    const Ran panicked = run_line({"panics"});
    EXPECT_EQ(panicked.code, 1);
    EXPECT_NE(panicked.err.find("the ledger is inconsistent"), std::string::npos) << panicked.err;
}

TEST(ConsoleKernel, AWriteToClosedOutputEndsWith141) {
    // The write to closed output fails, the run ends with 141, and nothing is reported on stderr.
    const Ran ran = run_line({"writes"}, LineOrigin::process, Console::closed_output());
    EXPECT_EQ(ran.code, 141);
    EXPECT_EQ(ran.err, "");
}

TEST(ConsoleKernel, TheProcessLineDefaultsToServe) {
    // A process line with options only runs serve, which prints "serving".
    const Ran ran = run_line({"--no-interaction"});
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(ran.out, "serving\n");
}

TEST(ConsoleKernel, AnInProcessLineIsTakenAsGiven) {
    const Ran ran = run_line({"nested", "--", "--no-interaction", "writes"});
    // Code 0, inner out "written\n" and empty err give "0|written\n|", and console.line adds the
    // final "\n".
    EXPECT_EQ(ran.out, "0|written\n|\n");

    // Options alone name no command: the nested run reports it instead of starting the server.
    const Ran bare = run_line({"nested", "--", "--no-interaction"});
    // Code 2 with empty inner stdout, so the nested run refused the line instead of serving.
    EXPECT_TRUE(bare.out.starts_with("2||")) << bare.out;
    EXPECT_EQ(bare.out.find("serving"), std::string::npos);

    const Ran unknown = run_line({"nested", "--", "--no-interaction", "nope"});
    EXPECT_TRUE(unknown.out.starts_with("2||unknown command `nope`")) << unknown.out;
}

TEST(ConsoleKernel, ExitCodesOfErrorsByKind) {
    auto application = testkit::application();
    Console console = Console::capturing();
    auto in_app = [&](const error::Error& error) {
        // exit_code_for is called inside a context made from the application's state.
        return context::Context::make(application.state()).sync_scope([&] { return exit_code_for(error, console); });
    };
    EXPECT_EQ(in_app(error::Error::make(halvern::console::prompt::PromptError::cancelled())), 130);
    EXPECT_EQ(in_app(error::Error::make(halvern::console::IoFailure::output_closed())), 141);
    // Mapping an error to its exit code writes nothing to the console.
    EXPECT_EQ(std::move(console).into_output().second, "");
}

TEST(ConsoleKernel, CommandsReachTheirApplicationOnlyInsideARun) {
    auto application = testkit::application();
    // Outside a run, application() returns an error instead of an application.
    auto outside = context::Context::make(application.state()).sync_scope([] { return console::application(); });
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().to_string(), "a command takes `&Application` only when the application runs it");
}

TEST(ErrorChainMessage, SkipsTextsTheMessageAlreadyHolds) {
    auto io = error::Error::from_io_error(std::make_error_code(std::errc::permission_denied));
    auto outer = error::Error::msg("log files can't be written in `storage/logs`");
    // A plain message without a cause comes back unchanged, and an I/O error gives only the
    // system's text for its code.
    EXPECT_EQ(error_chain_message(*outer.boxed()), "log files can't be written in `storage/logs`");
    EXPECT_EQ(error_chain_message(*io.boxed()), "Permission denied");
}

}  // namespace
}  // namespace halvern::foundation::console
