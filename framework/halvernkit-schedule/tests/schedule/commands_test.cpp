/*
 * Tests the `schedule:run` command end to end. `run_command` installs a runner with per-command
 * exit codes and attaches a signal listener to the console. It then runs the command under that
 * listener. `run_schedule` wraps this with a capturing console and returns the exit code with both
 * output streams. `Starts` and `timed` record each callback's start as `name@clock`, so tests can
 * check which tasks started and when on the frozen application clock, including how sleeps, locks,
 * `run_alone`, repeats and interrupts shape those starts.
 */
#include <halvern/cache/functions.hpp>
#include <halvern/cache/lock.hpp>
#include <halvern/clock/now.hpp>
#include <halvern/cache/repository.hpp>
#include <halvern/console/console.hpp>
#include <halvern/console/signals.hpp>
#include <halvern/schedule/commands.hpp>
#include <halvern/schedule/schedule.hpp>
#include <halvern/task/time_source.hpp>

#include "support/instants.hpp"
#include "support/schedule_app.hpp"

#include <date/date.h>
#include <algorithm>
#include <mutex>
#include <gtest/gtest.h>

namespace {

using halvern::Result;
using halvern::clock::Instant;
using halvern::console::Console;
using halvern::schedule::Schedule;
using RunCommand = halvern::schedule::commands::Run;
using halvern::schedule::fakes::ScheduleApp;

using halvern::schedule::fakes::clock_text;
using halvern::schedule::fakes::utc;

struct RunResult {
    Result<halvern::console::ExitCode> code;
    std::string out;
    std::string err;
};

halvern::task::Task<Result<halvern::console::ExitCode>> run_command(std::shared_ptr<const Schedule> schedule,
                                                                     Console& console, RunCommand run,
                                                                     std::shared_ptr<std::map<std::string, int>> codes) {
    // The map is shared with `app.command_codes`, so a status a test writes there, such as
    // `report` = 2 below, shows up as that command's exit status.
    halvern::schedule::fakes::install_runner(std::move(codes));
    // The listener is attached before the command is created, so a signal sent while the first
    // tasks run is already observed.
    auto listener = co_await halvern::console::signals::attach(console);
    auto command = run.run(std::move(schedule), console);
    auto running = halvern::console::signals::run_with_listener(std::move(command), std::move(listener));
    co_return co_await std::move(running);
}

// Runs `schedule:run` on a capturing console at the application's clock.
RunResult run_schedule(const ScheduleApp& app, std::shared_ptr<Schedule> schedule, Console* console_out = nullptr,
                       RunCommand run = {}) {
    Console console = Console::capturing();
    // A caller's console replaces the capturing one by move, so the caller's object is left
    // moved-from after this call.
    if (console_out != nullptr) console = std::move(*console_out);
    auto code = app.app.run(run_command(std::move(schedule), console, run, app.command_codes));
    // Consuming the console yields its two captured streams, stdout and stderr.
    auto [out, err] = std::move(console).into_output();
    return {std::move(code), std::move(out), std::move(err)};
}

// The starts the callbacks note, from any thread, sorted when read (runs that start together
// start in either order).
class Starts {
public:
    // Callbacks may run on different threads, so every access goes through the mutex.
    void add(std::string start) {
        std::lock_guard lock(mutex_);
        starts_.push_back(std::move(start));
    }
    std::vector<std::string> sorted() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out = starts_;
        std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
            // Orders by the clock text after `@` first, then by the whole string. For example,
            // `alone@10:00:00.000` comes before `first@10:00:00.000`, and both come before
            // `third@10:00:05.000`. Every entry added by `timed` contains `@`.
            return a.substr(a.find('@')) != b.substr(b.find('@')) ? a.substr(a.find('@')) < b.substr(b.find('@')) : a < b;
        });
        return out;
    }

private:
    // Mutable so that the const `sorted` can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> starts_;
};

// A callback that notes the application clock at each start and then takes `takes`.
halvern::schedule::task::Callback timed(std::shared_ptr<Starts> starts, std::string name, std::chrono::seconds takes) {
    // The callback captures copies of everything, and the shared pointer keeps the `Starts` alive
    // for as long as any copy of the callback exists.
    return [starts, name, takes]() -> halvern::task::Task<Result<>> {
        starts->add(name + "@" + clock_text(halvern::clock::timestamp_now()));
        // The start is noted before the sleep, so it records when the run began. The tests below
        // show the sleep advancing the frozen clock: a 5 s sleep pushes a held-back start to
        // 10:00:05.
        if (takes.count() > 0) co_await halvern::task::time_source().sleep_for(takes);
        co_return Result<>{};
    };
}

TEST(ScheduleRunCommand, SaysSoWhenNothingIsDue) {
    auto app = halvern::schedule::fakes::schedule_app();
    // One minute past the hour, so an hourly task is not due.
    app.app.freeze_at(utc("2026-03-14T10:01:05"));
    auto schedule = std::make_shared<Schedule>();
    schedule->command("inspire").hourly();
    RunResult idle = run_schedule(app, schedule);
    EXPECT_EQ(idle.code, 0);
    EXPECT_EQ(idle.err, "No scheduled tasks are due.\n");
    // With `silent_when_idle`, the idle case still exits 0 but writes nothing.
    RunResult silent = run_schedule(app, schedule, nullptr, RunCommand{.silent_when_idle = true});
    EXPECT_EQ(silent.code, 0);
    EXPECT_EQ(silent.err, "");
}

TEST(ScheduleRunCommand, PrintsALinePerRunAndFailsWhenOneFails) {
    auto app = halvern::schedule::fakes::schedule_app();
    // The clock is on the hour, so every hourly task is due.
    app.app.freeze_at(utc("2026-03-14T10:00:05"));
    (*app.command_codes)["report"] = 2;
    auto schedule = std::make_shared<Schedule>();
    schedule->command("inspire").hourly();
    schedule->command("report").hourly();
    schedule->callback("filtered", [] () -> halvern::task::Task<Result<>> { co_return Result<>{}; })
        .when([]() -> halvern::task::Task<Result<bool>> { co_return std::unexpected(halvern::error::Error::msg("no \x1b[31mway")); });
    schedule->callback("skipped", [] () -> halvern::task::Task<Result<>> { co_return Result<>{}; })
        .when([]() -> halvern::task::Task<Result<bool>> { co_return false; });
    RunResult ran = run_schedule(app, schedule);
    // One failing run, a failed command or a failed filter, is enough to make the exit code 1,
    // while the other lines are still printed.
    EXPECT_EQ(ran.code, 1);
    EXPECT_NE(ran.err.find("inspire  0.0ms\n"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("report failed  0.0ms\nthe process exited with status 2\n"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("filtered failed  0.0ms\nno way\n"), std::string::npos) << ran.err;
    // A filter that answers false produces no output line, only a `skipped` event.
    EXPECT_EQ(ran.err.find("skipped"), std::string::npos) << ran.err;
    auto events = app.events->entries();
    EXPECT_NE(std::find(events.begin(), events.end(), "skipped skipped"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "failed filtered"), events.end());
    // A failed run sends its finished event, then its failed one.
    auto finished = std::find(events.begin(), events.end(), "finished report");
    auto failed = std::find(events.begin(), events.end(), "failed report");
    EXPECT_LT(finished, failed);
    // A run whose filter fails never started, so it sends `failed` but no `finished` event.
    EXPECT_EQ(std::count(events.begin(), events.end(), "finished filtered"), 0);
}

TEST(ScheduleRunCommand, AFailingListenerFailsTheCommandButNotTheLine) {
    auto app = halvern::schedule::fakes::schedule_app();
    app.app.freeze_at(utc("2026-03-14T10:00:05"));
    // The event listener fails on `finished` events. The expectations show that this makes the
    // exit code 1 while the task's own line still reads as a success.
    app.events->fail_on("finished");
    auto schedule = std::make_shared<Schedule>();
    schedule->command("inspire").hourly();
    RunResult ran = run_schedule(app, schedule);
    EXPECT_EQ(ran.code, 1);
    EXPECT_NE(ran.err.find("inspire  0.0ms\n"), std::string::npos) << ran.err;
}

TEST(ScheduleRunCommand, LocksKeepARunToItselfAndAMinuteToOneRunner) {
    auto app = halvern::schedule::fakes::schedule_app();
    app.app.freeze_at(utc("2026-03-14T10:00:05"));
    auto starts = std::make_shared<Starts>();
    auto schedule = std::make_shared<Schedule>();
    auto& locked = schedule->callback("locked", timed(starts, "locked", std::chrono::seconds(0))).name("locked").without_overlapping();
    schedule->callback("claimed", timed(starts, "claimed", std::chrono::seconds(0))).name("claimed").on_one_runner();
    // Another scheduler holds the overlap lock: the task is skipped, and claims nothing.
    auto lock = app.app.sync([&] { return *locked.overlap_lock(std::nullopt); });
    ASSERT_TRUE(lock);
    ASSERT_TRUE(*app.app.run(lock->acquire()));
    RunResult first = run_schedule(app, schedule);
    EXPECT_EQ(first.code, 0) << first.err;
    // The clock is frozen, so the second run falls in the same minute. `claimed` has already been
    // taken for that minute and does not start again.
    RunResult second = run_schedule(app, schedule);
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_EQ(starts->sorted(), std::vector<std::string>{"claimed@10:00:05.000"});
    ASSERT_TRUE(*app.app.run(lock->release()));
    RunResult free = run_schedule(app, schedule);
    EXPECT_EQ(free.code, 0) << free.err;
    // Once the lock is released, `locked` runs. `claimed` still appears once, because its minute
    // stays claimed.
    EXPECT_EQ(starts->sorted(), (std::vector<std::string>{"claimed@10:00:05.000", "locked@10:00:05.000"}));
    // The lock was released after the run.
    EXPECT_FALSE(*app.app.run(lock->is_held()));
}

TEST(ScheduleRunCommand, ARunAloneTaskHoldsBackTheTasksAfterIt) {
    auto app = halvern::schedule::fakes::schedule_app();
    app.app.freeze_at(utc("2026-03-14T10:00:00"));
    auto starts = std::make_shared<Starts>();
    auto schedule = std::make_shared<Schedule>();
    schedule->callback("first", timed(starts, "first", std::chrono::seconds(10)));
    // `first` has already started when `alone` is reached, so the two start together at 10:00:00.
    // `third` waits until `alone` ends 5 s later and starts at 10:00:05, while `first` is still
    // running.
    schedule->callback("alone", timed(starts, "alone", std::chrono::seconds(5))).run_alone();
    schedule->callback("third", timed(starts, "third", std::chrono::seconds(1)));
    RunResult ran = run_schedule(app, schedule);
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(starts->sorted(), (std::vector<std::string>{"alone@10:00:00.000", "first@10:00:00.000", "third@10:00:05.000"}));
}

TEST(ScheduleRunCommand, RepeatsFollowTheStartsAndDropOneWhileRunning) {
    struct RepeatCase {
        std::chrono::seconds takes;
        std::vector<std::string> starts;
    };
    // The tasks repeat every 20 s from 10:00:05. When a run takes 1 s, there are starts at :05,
    // :25 and :45. When a run takes 21 s, the first run ends at :26, so the :25 start is dropped
    // and the next one is at :45. No start falls past the minute.
    const RepeatCase cases[] = {
        {std::chrono::seconds(1), {"r@10:00:05.000", "r@10:00:25.000", "r@10:00:45.000"}},
        {std::chrono::seconds(21), {"r@10:00:05.000", "r@10:00:45.000"}},
    };
    for (const RepeatCase& c : cases) {
        SCOPED_TRACE(c.takes.count());
        auto app = halvern::schedule::fakes::schedule_app();
        app.app.freeze_at(utc("2026-03-14T10:00:05"));
        auto starts = std::make_shared<Starts>();
        auto schedule = std::make_shared<Schedule>();
        schedule->callback("r", timed(starts, "r", c.takes)).repeat_every(20);
        RunResult ran = run_schedule(app, schedule);
        EXPECT_EQ(ran.code, 0) << ran.err;
        EXPECT_EQ(starts->sorted(), c.starts);
    }
}

TEST(ScheduleRunCommand, AnInterruptStopsTheRepeatsWithinATick) {
    auto app = halvern::schedule::fakes::schedule_app();
    app.app.freeze_at(utc("2026-03-14T10:00:00"));
    auto starts = std::make_shared<std::vector<std::string>>();
    auto schedule = std::make_shared<Schedule>();
    schedule->callback("r", [starts]() -> halvern::task::Task<Result<>> {
        starts->push_back(clock_text(halvern::clock::timestamp_now()));
        // The second run, at 10:00:10, sends the interrupt through a separate `Interrupt` command
        // with a new empty schedule. This stops the repeats, so no start happens at 10:00:20.
        if (starts->size() == 2) {
            Console console = Console::capturing();
            auto interrupt = halvern::schedule::commands::Interrupt{}.run(std::make_shared<Schedule>(), console);
            (void)co_await std::move(interrupt);
        }
        co_return Result<>{};
    }).repeat_every(10);
    RunResult ran = run_schedule(app, schedule);
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(*starts, (std::vector<std::string>{"10:00:00.000", "10:00:10.000"}));
}

TEST(ScheduleRunCommand, CtrlCInTheFirstPassStartsNoMoreTasks) {
    auto app = halvern::schedule::fakes::schedule_app();
    app.app.freeze_at(utc("2026-03-14T10:00:00"));
    auto starts = std::make_shared<std::vector<std::string>>();
    Console console = Console::capturing();
    // The callback keeps a pointer to this console. That is why the test calls `run_command`
    // directly: `run_schedule` would move the console into a local, and the pointer would be left
    // on the moved-from object.
    Console* target = &console;
    auto schedule = std::make_shared<Schedule>();
    // Alone, so the loop waits for it before the next start.
    schedule->callback("first", [starts, target]() -> halvern::task::Task<Result<>> {
        starts->push_back("first");
        // The scripted interrupt arrives while `first` is still running. Because `first` runs
        // alone, `second` has not started yet and is never started.
        target->push_scripted_signal(halvern::console::signals::Signal::interrupt);
        co_await halvern::task::time_source().sleep_for(std::chrono::seconds(3));
        starts->push_back("first ended");
        co_return Result<>{};
    }).run_alone();
    schedule->callback("second", [starts]() -> halvern::task::Task<Result<>> {
        starts->push_back("second");
        co_return Result<>{};
    });
    auto code = app.app.run(run_command(schedule, console, RunCommand{}, app.command_codes));
    EXPECT_EQ(code, 0);
    // The interrupted task is allowed to finish its sleep, and the command still exits 0.
    EXPECT_EQ(*starts, (std::vector<std::string>{"first", "first ended"}));
}

}  // namespace
