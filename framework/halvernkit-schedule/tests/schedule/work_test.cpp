/*
 * Runs the `schedule:work` command on the test app's manual time source and checks when it starts
 * `schedule:run` children: on wall-clock minute boundaries, without drift under random timer
 * lateness, following steps of the wall clock, and never with a capturing console. The process
 * fake records every start instead of running anything. work_for runs the command until a sleep on
 * the time source finishes, optionally spawning a side task that moves the clock while the command
 * works.
 */
#include <halvern/console/console.hpp>
#include <halvern/schedule/commands.hpp>
#include <halvern/task/manual_time.hpp>
#include <halvern/task/time_source.hpp>

#include "support/instants.hpp"
#include "support/schedule_app.hpp"

#include <date/date.h>
#include <gtest/gtest.h>

namespace {

using halvern::Result;
using halvern::clock::Instant;
using halvern::console::Console;
using halvern::task::MonotonicInstant;

using halvern::schedule::fakes::clock_text;
using halvern::schedule::fakes::utc;

// Start time of a child as hours, minutes, seconds and milliseconds.
std::string started_at(const halvern::schedule::fake::StartedProcess& process) { return clock_text(process.at); }

// `schedule:work` until the time source has passed `runs_for`, with `during` run beside it.
Result<halvern::console::ExitCode> work_for(const halvern::schedule::fakes::ScheduleApp& app, std::chrono::seconds runs_for,
                                            halvern::task::Task<void> during = {}) {
    // Inputs are parameters rather than captures, since the coroutine frame can outlive the
    // temporary lambda.
    auto body = [](std::chrono::seconds runs_for, halvern::task::Task<void> during,
                   bool has_during) -> halvern::task::Task<Result<halvern::console::ExitCode>> {
        // Spawned so it runs beside the command instead of before it.
        if (has_during) halvern::task::spawn(std::move(during));
        Console console(halvern::console::output::Sink::standard);
        console.set_verbosity(halvern::console::Verbosity::quiet);
        // The command stops once this sleep completes, after runs_for of time-source time.
        auto shutdown = halvern::task::time_source().sleep_for(runs_for);
        auto working = halvern::schedule::commands::Work{}.run(console, std::move(shutdown));
        co_return co_await std::move(working);
    };
    // Read before the call below, where during is moved into a parameter; reading it inside the
    // same argument list would not be ordered against the move.
    bool has_during = during.valid();
    return app.app.run(body(runs_for, std::move(during), has_during));
}

TEST(ScheduleWorkCommand, StartsTheFirstChildAtTheNextMinuteBoundary) {
    auto app = halvern::schedule::fakes::schedule_app();
    app.processes().fake();
    // Starts 30 s before a minute boundary.
    app.app.freeze_at(utc("2026-03-14T10:00:30"));
    // The first timer fires 3 ms early: it starts nothing and re-arms for the rest.
    auto first = std::make_shared<bool>(true);
    // The lateness function sets how late each timer fires; a negative value makes it fire early.
    app.app.time().set_lateness([first](MonotonicInstant) {
        return std::exchange(*first, false) ? -std::chrono::nanoseconds(std::chrono::milliseconds(3))
                                            : std::chrono::nanoseconds::zero();
    });
    // 45 s from 10:00:30 ends at 10:01:15, so only the 10:01:00 boundary is crossed.
    EXPECT_EQ(work_for(app, std::chrono::seconds(45)), 0);
    auto started = app.processes().started();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started_at(started[0]), "10:01:00.000");
    EXPECT_EQ(started[0].args, (std::vector<std::string>{"schedule:run", "--no-interaction", "--silent-when-idle", "--quiet"}));
}

TEST(ScheduleWorkCommand, StartsOneChildAMinuteWithoutDrifting) {
    auto app = halvern::schedule::fakes::schedule_app();
    app.processes().fake();
    app.app.freeze_at(utc("2026-03-14T10:00:30"));
    auto turn = std::make_shared<std::uint64_t>(7);
    // Each timer fires late by a value from a seeded generator, so the run repeats exactly.
    app.app.time().set_lateness([turn](MonotonicInstant) {
        *turn = *turn * 6364136223846793005ULL + 1442695040888963407ULL;
        // Keeps the lateness between 0 and just under 50 ms.
        return std::chrono::nanoseconds(static_cast<std::int64_t>((*turn >> 33) % 50'000'000));
    });
    // From 10:00:30, 180 minutes and 15 s end at 13:00:45, crossing the 180 boundaries 10:01
    // through 13:00.
    EXPECT_EQ(work_for(app, std::chrono::seconds(180 * 60 + 15)), 0);
    auto started = app.processes().started();
    ASSERT_EQ(started.size(), 180u);
    for (std::size_t index = 0; index < started.size(); ++index) {
        auto boundary = utc("2026-03-14T10:01:00") + std::chrono::minutes(index);
        // Every start lies within 50 ms after its own boundary, so lateness never accumulates from
        // one minute to the next.
        EXPECT_GE(started[index].at, boundary) << index;
        EXPECT_LT(started[index].at, boundary + std::chrono::milliseconds(50)) << index;
    }
}

TEST(ScheduleWorkCommand, FollowsTheWallClockWhenItIsSet) {
    auto app = halvern::schedule::fakes::schedule_app();
    app.processes().fake();
    app.app.freeze_at(utc("2026-03-14T10:00:30"));
    // A raw pointer is fine here because the app outlives the run that uses it.
    halvern::task::ManualTimeSource* time = &app.app.time();
    auto steps = [](halvern::task::ManualTimeSource* time) -> halvern::task::Task<void> {
        // At 10:01:10 back to 10:00:40, then at 10:02:10 on to 10:07:10.
        co_await time->sleep_for(std::chrono::seconds(40));
        // At monotonic 40 s the wall clock reads 10:01:10 and goes back to 10:00:40; reaching
        // 10:01:00 again doesn't start a second child.
        time->step_wall_clock(-std::chrono::seconds(30));
        co_await time->sleep_for(std::chrono::seconds(90));
        // At 10:02:10 it jumps to 10:07:10; the skipped minutes aren't caught up, and the next
        // start is 10:08:00.
        time->step_wall_clock(std::chrono::minutes(5));
    };
    // 200 s of time-source time ends with the wall clock at 10:08:20, after the third start.
    EXPECT_EQ(work_for(app, std::chrono::seconds(200), steps(time)), 0);
    std::vector<std::string> at;
    for (const auto& process : app.processes().started()) at.push_back(started_at(process));
    EXPECT_EQ(at, (std::vector<std::string>{"10:01:00.000", "10:02:00.000", "10:08:00.000"}));
}

TEST(ScheduleWorkCommand, RefusesACapturedConsole) {
    auto app = halvern::schedule::fakes::schedule_app();
    Console console = Console::capturing();
    auto code = app.app.run(halvern::schedule::commands::Work{}.run(console, halvern::task::time_source().sleep_for(std::chrono::seconds(1))));
    // A capturing console can't start the application's binary, so the command exits with 1 and
    // explains on standard error.
    EXPECT_EQ(code, 1);
    auto [out, err] = std::move(console).into_output();
    EXPECT_EQ(err,
              "the `schedule:work` command requires the application's binary; use `schedule:run` to test scheduled "
              "tasks in-process\n");
}

}  // namespace
