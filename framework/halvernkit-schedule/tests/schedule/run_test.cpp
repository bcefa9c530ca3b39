/*
 * Runs scheduled tasks once each and checks the outcome they report: exit codes, signals, start
 * failures, hook order, panics, output files and in-process commands. run_once drives a task
 * inside the test app after installing the tests' console runner, so command tasks answer from the
 * app's shared code map. HookLog hands out before hooks, after hooks and actions that all push
 * onto one shared list, so a test can compare the order they ran in with the outcome. The early
 * tests rely on a real shell for exit codes and signals; the last fills the process fake, so
 * starts are recorded and answered with a chosen code.
 */
#include <halvern/panic.hpp>
#include <halvern/schedule/schedule.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include "support/schedule_app.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using halvern::Result;
using halvern::schedule::Schedule;
using halvern::schedule::task::TaskOutcome;
namespace task = halvern::schedule::task;

// Turns the optional error into plain text, with "none" when there is no error, so expectations
// compare strings.
std::string error_of(const TaskOutcome& outcome) { return outcome.error ? fmt::format("{}", *outcome.error) : "none"; }

// Runs the task once, with the tests' runner.
TaskOutcome run_once(const halvern::schedule::fakes::ScheduleApp& app, const task::Task& task, bool in_process = false) {
    // The lambda below is a coroutine whose frame can outlive the temporary lambda object, so it
    // takes everything as parameters (copied into the frame) rather than captures; the code map
    // pointer is copied here for that call.
    auto codes = app.command_codes;
    return app.app.run([](const task::Task& task, std::shared_ptr<std::map<std::string, int>> codes,
                          bool in_process) -> halvern::task::Task<TaskOutcome> {
        // install_runner fills a cell of the current context, so it has to run inside the app's
        // task rather than before app.run.
        halvern::schedule::fakes::install_runner(codes);
        // in_process is passed through to the task; only the in-process test sets it, to send a
        // command through the installed runner.
        auto running = task.run(halvern::console::runner(), in_process);
        co_return co_await std::move(running);
    }(task, codes, in_process));
}

// Hooks that append their name to a shared list, failing when told.
struct HookLog {
    // Shared so every hook handed out, and copied into a task, appends to the same list the test
    // reads after the run.
    std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();

    // The outcome argument is ignored; the name is recorded before any failure, so a failing hook
    // still shows in the list, and its error text is the name plus " failed".
    task::AfterHook after(std::string name, bool fail = false) const {
        return [seen = seen, name, fail](std::shared_ptr<const TaskOutcome>) -> halvern::task::Task<Result<>> {
            seen->push_back(name);
            if (fail) co_return std::unexpected(halvern::error::Error::msg(name + " failed"));
            co_return Result<>{};
        };
    }
    // Same as after, for hooks that take no outcome and run before the action.
    task::Hook before(std::string name, bool fail = false) const {
        return [seen = seen, name, fail]() -> halvern::task::Task<Result<>> {
            seen->push_back(name);
            if (fail) co_return std::unexpected(halvern::error::Error::msg(name + " failed"));
            co_return Result<>{};
        };
    }
    // Always succeeds; recording "action" shows whether the action ran at all.
    task::Callback action() const {
        return [seen = seen]() -> halvern::task::Task<Result<>> {
            seen->push_back("action");
            co_return Result<>{};
        };
    }
};

// Whole file contents as one string, for comparing what a run wrote.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ScheduledRun, ProcessesEndWithTheirCodeOrASignal) {
    auto app = halvern::schedule::fakes::schedule_app();
    Schedule schedule;
    HookLog log;
    // Both outcome hooks are attached; exit status 3 must fire only the failure hook.
    auto& three = schedule.shell("exit 3").on_failure(log.after("failure")).on_success(log.after("success"));
    TaskOutcome exited = run_once(app, three);
    EXPECT_EQ(exited.exit_code, 3);
    EXPECT_EQ(error_of(exited), "the process exited with status 3");
    EXPECT_EQ(*log.seen, std::vector<std::string>{"failure"});
    // `$$` is the shell's own process id, so the shell is killed by a signal and no exit code is
    // reported.
    TaskOutcome killed = run_once(app, schedule.shell("kill -9 $$"));
    EXPECT_EQ(killed.exit_code, std::nullopt);
    EXPECT_EQ(error_of(killed), "the process exited with a signal");
    TaskOutcome missing = run_once(app, schedule.exec("/nonexistent/program"));
    // rfind with position 0 checks only that the error starts with this text; the rest comes from
    // the failed start.
    EXPECT_EQ(error_of(missing).rfind("failed to start `/nonexistent/program`: ", 0), 0u) << error_of(missing);
}

TEST(ScheduledRun, HooksRunByTheOutcomeAndKeepTheFirstError) {
    auto app = halvern::schedule::fakes::schedule_app();
    Schedule schedule;
    HookLog ok;
    // A successful callback runs its action and then only the success hook.
    TaskOutcome succeeded = run_once(app, schedule.callback("ok", ok.action()).on_success(ok.after("success")).on_failure(ok.after("failure")));
    EXPECT_TRUE(succeeded.succeeded());
    EXPECT_EQ(succeeded.exit_code, 0);
    EXPECT_EQ(*ok.seen, (std::vector<std::string>{"action", "success"}));

    HookLog stopped;
    // A failing before hook stops the run: the action never records itself, the failure hook still
    // runs, and there is no exit code.
    TaskOutcome refused = run_once(
        app, schedule.callback("stopped", stopped.action()).before(stopped.before("before", true)).on_failure(stopped.after("failure")));
    EXPECT_EQ(refused.exit_code, std::nullopt);
    EXPECT_EQ(error_of(refused), "before failed");
    EXPECT_EQ(*stopped.seen, (std::vector<std::string>{"before", "failure"}));

    HookLog hooks;
    // The after hook runs whatever the result; both it and the success hook fail here.
    TaskOutcome hooked = run_once(app, schedule.callback("hooked", hooks.action())
                                           .after(hooks.after("always", true))
                                           .on_success(hooks.after("success", true))
                                           .on_failure(hooks.after("failure")));
    EXPECT_EQ(hooked.exit_code, 0);
    // The exit code stays 0, yet the run carries the first hook error and the later "success
    // failed" is dropped.
    EXPECT_EQ(error_of(hooked), "always failed");
    EXPECT_EQ(*hooks.seen, (std::vector<std::string>{"action", "always", "success"}));
}

TEST(ScheduledRun, APanicInTheActionBecomesTheRunsError) {
    auto app = halvern::schedule::fakes::schedule_app();
    Schedule schedule;
    auto& panicking = schedule.callback("boom", []() -> halvern::task::Task<Result<>> {
        halvern::panic("the callback broke");
        // The co_return is what makes this lambda a coroutine.
        co_return Result<>{};
    });
    TaskOutcome outcome = run_once(app, panicking);
    EXPECT_EQ(outcome.exit_code, std::nullopt);
    EXPECT_NE(error_of(outcome).find("the callback broke"), std::string::npos) << error_of(outcome);
}

TEST(ScheduledRun, OutputFilesAreAppendedTruncatedOrRefused) {
    halvern::testkit::TempDir dir("schedule-output");
    auto app = halvern::schedule::fakes::schedule_app();
    Schedule schedule;
    // The double space and the apostrophe check that the text reaches the file as the shell
    // printed it.
    auto& appended = schedule.shell("echo \"it's  here\"").append_output_to(dir.path() / "appended.log");
    auto& truncated = schedule.shell("echo once; echo err >&2").send_output_to(dir.path() / "truncated.log");
    // Two rounds per task: the appending file ends with two copies, the truncating file with one.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(run_once(app, appended).succeeded());
        EXPECT_TRUE(run_once(app, truncated).succeeded());
    }
    EXPECT_EQ(read(dir.path() / "appended.log"), "it's  here\nit's  here\n");
    // Standard error goes to the same file as standard output, after it here.
    EXPECT_EQ(read(dir.path() / "truncated.log"), "once\nerr\n");
    // The parent directory doesn't exist, so the output file can't be opened; the outcome still
    // records the path it tried.
    auto unopenable = dir.path() / "missing" / "out.log";
    TaskOutcome refused = run_once(app, schedule.shell("echo x").send_output_to(unopenable));
    EXPECT_EQ(error_of(refused).rfind(fmt::format("can't open the output file `{}`: ", unopenable.string()), 0), 0u)
        << error_of(refused);
    EXPECT_EQ(refused.output_path, unopenable);
}

// The app's code map gives "report" exit code 1; the installed runner prints one line to each
// stream and returns that code, and both lines land in the output file.
TEST(ScheduledRun, InProcessCommandsGiveTheirExitCodeAndOutput) {
    halvern::testkit::TempDir dir("schedule-in-process");
    auto app = halvern::schedule::fakes::schedule_app();
    (*app.command_codes)["report"] = 1;
    Schedule schedule;
    auto& report = schedule.command("report --full").send_output_to(dir.path() / "report.log");
    TaskOutcome outcome = run_once(app, report, true);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(error_of(outcome), "the process exited with status 1");
    EXPECT_EQ(read(dir.path() / "report.log"), "report wrote this\nreport complained\n");
}

TEST(ScheduledRun, ProcessTasksAreRecordedOnceTheFakeIsFilled) {
    auto app = halvern::schedule::fakes::schedule_app();
    // Filling the fake with a function makes every start recorded and answered by it: 4 for
    // `/bin/sh`, 0 otherwise.
    app.processes().fake([](const halvern::schedule::fake::StartedProcess& started) {
        return started.program == "/bin/sh" ? 4 : 0;
    });
    Schedule schedule;
    TaskOutcome outcome = run_once(app, schedule.shell("rm -rf /nowhere"));
    EXPECT_EQ(outcome.exit_code, 4);
    auto started = app.processes().started();
    ASSERT_EQ(started.size(), 1u);
    // A shell task starts `/bin/sh` with `-c` and the whole line as one argument; the fake never
    // runs it.
    EXPECT_EQ(started[0].args, (std::vector<std::string>{"-c", "rm -rf /nowhere"}));
}

}  // namespace
