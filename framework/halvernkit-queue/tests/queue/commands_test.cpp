/*
 * Exercises the queue console commands end to end: work, pause and continue, retrying, listing,
 * forgetting and flushing failed jobs, and clear, all against a frozen-clock queue app on the
 * "database" connection. CommandApp pushes scripted jobs through the shared manager. It runs each
 * command on a capturing console with a signal listener attached and hands back the exit result
 * together with the error text followed by the output text. Scripted jobs record each run, and
 * take_runs drains those records, so tests call it first to drop runs left from before. One test
 * hooks SQL statements to deliver an interrupt partway through a claim.
 */
#include "support/jobs.hpp"
#include "support/queue_app.hpp"

#include <halvern/console/console.hpp>
#include <halvern/console/signals.hpp>
#include <halvern/context/values.hpp>
#include <halvern/queue/commands/clear.hpp>
#include <halvern/queue/commands/control.hpp>
#include <halvern/queue/commands/failed.hpp>
#include <halvern/queue/commands/work.hpp>
#include <halvern/queue/declare.hpp>
#include <halvern/queue/payload.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::queue {
namespace {

using console::Console;
using fakes::kNow;
using fakes::QueueApp;

// A command's run on a capturing console beside its signal listener, as the console runs it.
template <class Command>
task::Task<Result<console::ExitCode>> run_command(Command command, std::shared_ptr<QueueManager> manager, Console& console) {
    // The listener is attached before the command's task is made and awaited, so a signal scripted
    // while the command runs reaches it.
    auto listener = co_await console::signals::attach(console);
    auto running = command.run(std::move(manager), console);
    co_return co_await console::signals::run_with_listener(std::move(running), std::move(listener));
}

struct CommandApp : QueueApp {
    // A frozen clock makes reservation times and dispatched_at predictable. The retry test relies
    // on this when it expects kNow in the requeued payload.
    CommandApp() { freeze(kNow); }

    void push(std::string note, std::string queue = "default") {
        // A scripted job answering "ok". Its note shows up in take_runs as "ran:<note>", so
        // pushing "high" yields "ran:high".
        auto encoded = job::encode_job(fakes::Scripted{"", "ok", std::move(note)});
        const payload::Payload payload(std::move(*encoded), context::values::Values());
        // A zero delay makes the job ready at once. ASSERT_TRUE inside a void helper returns only
        // from this helper, not from the calling test.
        ASSERT_TRUE(run(manager->push("database", std::move(queue), payload, std::chrono::nanoseconds::zero())));
    }
    // Runs `command`; its exit code, then what it wrote on standard error and output.
    template <class Command>
    std::pair<Result<console::ExitCode>, std::string> command(Command value) {
        Console console = Console::capturing();
        auto outcome = run(run_command(std::move(value), manager, console));
        auto [out, err] = std::move(console).into_output();
        // The error text comes first, so a test can compare the whole console transcript as one
        // string.
        return {std::move(outcome), err + out};
    }
};

TEST(WorkCommand, WorksTheQueuesInOrderUntilEmpty) {
    CommandApp app;
    // Drops run records made before this test, so the later comparison sees only this test's runs.
    fakes::take_runs();
    app.push("low", "low");
    app.push("high", "high");
    commands::Work work;
    // "low" was pushed first, yet the expected runs put "high" first, so the listed queue order
    // wins over push order.
    work.queue = {"high", "low"};
    // Ends the command once no listed queue has a job, instead of waiting for more.
    work.stop_when_empty = true;
    auto [exit, output] = app.command(work);
    ASSERT_TRUE(exit) << exit.error().to_string();
    EXPECT_EQ(*exit, 0);
    EXPECT_EQ(fakes::take_runs(), (std::vector<std::string>{"ran:high", "ran:low"}));
    EXPECT_TRUE(output.starts_with("Processing jobs from `database:high`, `database:low`. Press Ctrl+C to stop.\n")) << output;
    // Each processed job is reported by its job type name followed by padding.
    EXPECT_NE(output.find("tests.scripted.v1  "), std::string::npos) << output;
}

TEST(WorkCommand, StopsAtOnceWithNoJobsToTake) {
    CommandApp app;
    app.push("left");
    commands::Work work;
    // With a limit of zero jobs the worker stops before claiming anything. It prints only the
    // banner and leaves the pushed job in place.
    work.max_jobs = 0;
    auto [exit, output] = app.command(work);
    ASSERT_TRUE(exit);
    EXPECT_EQ(output, "Processing jobs from `database:default`. Press Ctrl+C to stop.\n");
    EXPECT_EQ(app.count("jobs"), 1);
}

TEST(WorkCommand, SkipsAPausedQueueUntilItIsContinued) {
    CommandApp app;
    fakes::take_runs();
    app.push("paused");
    Console console = Console::capturing();
    // false means only the named queue is paused; the same bool selects all queues in
    // ControlTarget below.
    ASSERT_TRUE(app.run(commands::control::Pause{"default", false}.handle(console)));
    commands::Work work;
    work.stop_when_empty = true;
    auto [exit, output] = app.command(work);
    ASSERT_TRUE(exit);
    // The worker reports the paused queue and runs nothing, and it still exits because
    // stop_when_empty is set.
    EXPECT_NE(output.find("Queue `default` paused."), std::string::npos) << output;
    EXPECT_TRUE(fakes::take_runs().empty());
    ASSERT_TRUE(app.run(commands::control::Continue{"default", false}.handle(console)));
    // The same settings run again after Continue, and the held job now runs.
    auto [after, resumed] = app.command(work);
    ASSERT_TRUE(after);
    EXPECT_EQ(fakes::take_runs(), (std::vector<std::string>{"ran:paused"}));
}

// An interrupt that comes while a job is being claimed: the claim has counted an attempt, so the
// worker runs the job it reserved before it stops, rather than leave it reserved and unrun. (The
// command ends at all only because it saw the interrupt.)
TEST(WorkCommand, RunsTheJobAnInterruptedReservationTook) {
    CommandApp app;
    fakes::take_runs();
    app.push("claimed");
    Console console = Console::capturing();
    auto faults = app.fail_statements([&console](std::string_view sql) -> std::optional<db::sqlite::DriverError> {
        // The attempts update is the claim step, so the interrupt arrives while the claim is in
        // flight. The hook returns no error, so the statement itself still runs normally.
        if (sql.starts_with("update `jobs` set `attempts`")) console.push_scripted_signal(console::signals::Signal::interrupt);
        return std::nullopt;
    });
    // Neither stop_when_empty nor max_jobs is set, so only the interrupt can end this run.
    commands::Work work;
    auto exit = app.run(run_command(work, app.manager, console));
    ASSERT_TRUE(exit) << exit.error().to_string();
    EXPECT_EQ(fakes::take_runs(), (std::vector<std::string>{"ran:claimed"}));
    // No row remains, so the claimed job was run and deleted rather than left reserved.
    EXPECT_EQ(app.count("jobs"), 0);
}

TEST(WorkBackoff, DoublesUpToAMinute) {
    using std::chrono::seconds;
    std::vector<long> waits;
    std::chrono::nanoseconds wait = seconds(3);
    // Seven steps from 3 s: the wait doubles to 6, 12, 24 and 48. The next doubling, 96, is capped
    // to 60, and the wait stays at 60 after that.
    for (int step = 0; step < 7; ++step) {
        waits.push_back(static_cast<long>(std::chrono::duration_cast<seconds>(wait).count()));
        wait = commands::next_backoff(wait);
    }
    EXPECT_EQ(waits, (std::vector<long>{3, 6, 12, 24, 48, 60, 60}));
    // Even at the largest nanoseconds value the result is the 60-second cap.
    EXPECT_EQ(commands::next_backoff(std::chrono::nanoseconds::max()), seconds(60));
}

TEST(ControlTarget, ResolvesAQueueOnItsConnection) {
    CommandApp app;
    struct Case {
        std::optional<std::string> queue;
        bool all;
        const char* key;
    };
    // A bare name takes the manager's "database" connection, and "database:" with no queue falls
    // back to "default". "connection:queue" keeps both parts, and all=true with no queue maps to
    // the single all-queues key.
    for (const Case& c : {Case{"default", false, "halvern:queue-paused:database:default"},
                          Case{"database:", false, "halvern:queue-paused:database:default"},
                          Case{"database:high", false, "halvern:queue-paused:database:high"},
                          Case{std::nullopt, true, "halvern:queues-paused"}}) {
        auto target = commands::control::resolve_target(c.queue, c.all, *app.manager);
        ASSERT_TRUE(target);
        EXPECT_EQ(target->key(), c.key);
    }
    // An unknown connection prefix is an error that names that connection.
    auto unknown = commands::control::resolve_target("nope:high", false, *app.manager);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "queue connection `nope` isn't defined");
}

TEST(FailedCommands, RetryPushesAJobOnceWhateverFormsItsIdIsGivenIn) {
    CommandApp app;
    const std::string id = "0190a8c2-3f4e-7abc-8def-0123456789ab";
    // A raw row carrying a deduplication_id and dispatched_at 0, so the test can check that retry
    // strips the first and restamps the second.
    app.sql("INSERT INTO failed_jobs (job_id, connection, queue, payload, error, failed_at) VALUES ('" + id +
            "', 'database', 'default', '{\"version\":1,\"id\":\"" + id +
            "\",\"job\":\"tests.scripted.v1\",\"data\":{\"request\":\"\",\"answer\":\"ok\",\"note\":\"\"},\"dispatched_at\":0,"
            "\"deduplication_id\":\"d\"}', 'boom', '2026-01-01T00:00:00.000000+00:00')");
    // The uppercase hyphen-less, braced and urn:uuid forms all name one job, which is pushed once
    // and reported once. "nope" matches no row.
    commands::failed::Retry retry{{"0190A8C23F4E7ABC8DEF0123456789AB", "{" + id + "}", "urn:uuid:" + id, "nope"}};
    auto [exit, output] = app.command(retry);
    ASSERT_TRUE(exit) << exit.error().to_string();
    // The exit code is 1 because one ID was not found, even though the retry of the others
    // succeeded.
    EXPECT_EQ(*exit, 1);
    EXPECT_EQ(output, "Failed job `" + id + "` retried.\nno failed job has the ID `nope`\n");
    EXPECT_EQ(app.count("jobs"), 1);
    EXPECT_EQ(app.count("failed_jobs"), 0);
    const std::string payload = app.sql("SELECT payload FROM jobs").front();
    // The requeued payload drops deduplication_id and takes the frozen clock as its dispatched_at.
    EXPECT_EQ(payload.find("deduplication_id"), std::string::npos) << payload;
    EXPECT_NE(payload.find("\"dispatched_at\":" + std::to_string(kNow)), std::string::npos) << payload;
}

TEST(FailedCommands, ListForgetAndFlushTheRows) {
    CommandApp app;
    auto [empty_exit, empty] = app.command(commands::failed::ListFailed{});
    EXPECT_EQ(empty, "No failed jobs found.\n");
    for (const char* id : {"0190a8c2-3f4e-7abc-8def-0123456789a1", "0190a8c2-3f4e-7abc-8def-0123456789a2"}) {
        app.sql(std::string("INSERT INTO failed_jobs (job_id, connection, queue, payload, error, failed_at) VALUES ('") + id +
                "', 'database', 'default', '{\"display_name\":\"app::Mail\"}', 'boom', '2026-01-01T00:00:00.000000+00:00')");
    }
    auto [listed_exit, listed] = app.command(commands::failed::ListFailed{});
    // The row shows the ID, then connection:queue, then the display name's last "::" segment, then
    // failed_at without the T and offset.
    EXPECT_NE(listed.find("0190a8c2-3f4e-7abc-8def-0123456789a2  database:default  Mail  2026-01-01 00:00:00"),
              std::string::npos)
        << listed;
    // Forget accepts the hyphen-less ID and echoes it back as given.
    auto [forgot_exit, forgot] = app.command(commands::failed::Forget{"0190a8c23f4e7abc8def0123456789a1"});
    EXPECT_EQ(*forgot_exit, 0);
    EXPECT_EQ(forgot, "Failed job `0190a8c23f4e7abc8def0123456789a1` deleted.\n");
    // The largest 32-bit argument deletes nothing here and reports a plain message rather than an
    // error. Flush{} with no argument then removes the one row left after Forget.
    auto [flushed_exit, flushed] = app.command(commands::failed::Flush{4'294'967'295u});
    EXPECT_EQ(flushed, "No failed jobs found.\n");
    auto [all_exit, all] = app.command(commands::failed::Flush{});
    EXPECT_EQ(all, "1 failed job deleted.\n");
}

TEST(ClearCommand, DeletesTheQueuesJobsOnly) {
    CommandApp app;
    app.push("a");
    app.push("b");
    app.push("c", "other");
    // Clear{} targets database:default, so only its two jobs go and the job on "other" stays,
    // hence the final count of 1.
    auto [exit, output] = app.command(commands::Clear{});
    EXPECT_EQ(output, "2 jobs cleared from `database:default`.\n");
    auto [again_exit, again] = app.command(commands::Clear{});
    EXPECT_EQ(again, "No jobs found on `database:default`.\n");
    EXPECT_EQ(app.count("jobs"), 1);
}

}  // namespace
}  // namespace halvern::queue
