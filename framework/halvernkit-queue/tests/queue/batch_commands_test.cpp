/*
 * Tests the batch console commands against a queue app with a frozen clock. The job_batches,
 * job_batch_jobs and failed_jobs tables are seeded with raw SQL, and each test then checks the
 * command's exit code, its captured console text and the rows it leaves behind. RetryBatch takes a
 * list of batch IDs, reports each one it can't retry and moves the stored failed jobs of the rest
 * back into the jobs table. PruneBatches deletes finished, unfinished and cancelled batches by
 * age. The fixture writes the batch counters in the same shape the queue keeps them, so running a
 * retried job afterwards counts it down.
 */
#include "support/jobs.hpp"
#include "support/queue_app.hpp"

#include <halvern/console/console.hpp>
#include <halvern/queue/commands/batches.hpp>
#include <halvern/queue/payload.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::queue::commands::batches {
namespace {

using console::Console;
using fakes::kNow;
using fakes::QueueApp;

// The batch that failed_row ties every failed job to, whichever member the row is for.
constexpr std::string_view kBatch = "0190a3b2-7c4d-7e8f-9a0b-1c2d3e4f5a6b";
constexpr std::string_view kOld = "2000-01-01T00:00:00+00:00";

// The last group is `n` padded to twelve digits, so member(3) ends in 000000000003.
std::string member(int n) { return fmt::format("00000000-0000-7000-8000-{:012}", n); }

struct BatchCommandApp : QueueApp {
    // The clock stays frozen at kNow, so the prune ages are measured from a fixed instant.
    BatchCommandApp() { freeze(kNow); }

    // A batch row with the counts, and its members, each "failed" but the ones given as `statuses`.
    void batch(std::string_view id, const std::vector<std::pair<std::string, std::string>>& members, bool cancelled = false,
               std::string_view finished = "NULL", std::string_view created = kOld, bool allow_failures = false) {
        // A failed member counts as pending as well as failed, and a succeeded one counts as
        // neither: {failed, failed, failed, succeeded} gives total 4, pending 3, failed 3.
        int pending = 0;
        int failed = 0;
        for (const auto& [job, status] : members) {
            if (status == "pending" || status == "failed") ++pending;
            if (status == "failed") ++failed;
            sql(fmt::format("INSERT INTO job_batch_jobs VALUES ('{}', '{}', '{}')", id, job, status));
        }
        // `finished` goes in unquoted, so callers pass NULL or a timestamp already wrapped in
        // quotes, while `created` is quoted here; a cancelled batch gets kOld as its cancel time.
        sql(fmt::format("INSERT INTO job_batches VALUES ('{}', NULL, {}, {}, {}, '{}', '{}', {}, {})", id, members.size(), pending,
                        failed, allow_failures ? R"({"allow_failures":true})" : "{}", created,
                        cancelled ? fmt::format("'{}'", kOld) : "NULL", finished));
    }
    void failed_row(const std::string& id) {
        // Doubled braces are literal braces in fmt; the payload always names kBatch as its batch,
        // even for a member of another batch.
        sql(fmt::format("INSERT INTO failed_jobs (job_id, connection, queue, payload, error, failed_at) VALUES ('{}', 'database', "
                        "'default', '{{\"version\":1,\"id\":\"{}\",\"job\":\"tests.scripted.v1\",\"data\":{{\"request\":\"\","
                        "\"answer\":\"ok\",\"note\":\"retried\"}},\"dispatched_at\":0,\"batch\":\"{}\"}}', 'boom', '{}')",
                        id, id, kBatch, kOld));
    }
    template <class Command>
    std::pair<Result<console::ExitCode>, std::string> command(Command value) {
        Console console = Console::capturing();
        auto outcome = run(value.run(manager, console));
        auto [out, err] = std::move(console).into_output();
        // Error text comes first, so each expected output lists what went to the error stream
        // before what went to standard output.
        return {std::move(outcome), err + out};
    }
};

TEST(RetryBatchCommand, NamesWhatItCantRetryAndRetriesTheRest) {
    BatchCommandApp app;
    const std::string cancelled = "0190a3b2-7c4d-7e8f-9a0b-000000000001";
    const std::string clean = "0190a3b2-7c4d-7e8f-9a0b-000000000002";
    // Members 1 to 3 failed and 4 succeeded, with failures allowed so the batch isn't cancelled;
    // only 1 and 3 get failed_jobs rows below, so member 2 has nothing to retry.
    app.batch(kBatch, {{member(1), "failed"}, {member(2), "failed"}, {member(3), "failed"}, {member(4), "succeeded"}}, false,
              "NULL", kOld, true);
    app.batch(cancelled, {{member(5), "failed"}}, true);
    app.batch(clean, {{member(6), "succeeded"}});
    app.failed_row(member(1));
    app.failed_row(member(3));
    app.failed_row(member(5));
    // Five IDs in turn: unparsable, unknown, cancelled, without failures, and one with jobs to
    // retry.
    auto [exit, output] =
        app.command(RetryBatch{{"not-a-uuid", "0190a3b2-7c4d-7e8f-9a0b-00000000ffff", cancelled, clean, std::string(kBatch)}});
    ASSERT_TRUE(exit) << exit.error().to_string();
    // The command still returns a result, but with IDs it couldn't retry its exit code is 1.
    EXPECT_EQ(*exit, 1);
    EXPECT_EQ(output, fmt::format("no batch has the ID `not-a-uuid`\n"
                                  "no batch has the ID `0190a3b2-7c4d-7e8f-9a0b-00000000ffff`\n"
                                  "batch `{}` was cancelled, so its failed jobs can't be retried\n"
                                  "Batch `{}` has no failed jobs.\n"
                                  "no failed job has the ID `{}`\n"
                                  "2 failed jobs of batch `{}` retried.\n",
                                  cancelled, clean, member(2), kBatch));
    // Members 1 and 3 leave failed_jobs; member 5's row stays because its batch was cancelled.
    EXPECT_EQ(app.sql("SELECT job_id FROM failed_jobs"), std::vector<std::string>{member(5)});
    EXPECT_EQ(app.sql("SELECT payload ->> '$.batch' FROM jobs"), (std::vector<std::string>{std::string(kBatch), std::string(kBatch)}));

    // The retried members run again and succeed: the batch counts them as done.
    auto stored = payload::Payload::read(app.sql("SELECT payload FROM jobs ORDER BY id").front());
    ASSERT_TRUE(stored);
    EXPECT_TRUE(app.run(payload::Payload::handle(*stored, "database", "default")));
    // The helper seeded pending 3 and failed 3; member 1 succeeding takes one off each, giving
    // 2|2.
    EXPECT_EQ(app.sql(fmt::format("SELECT pending_jobs || '|' || failed_jobs FROM job_batches WHERE id = '{}'", kBatch)),
              std::vector<std::string>{"2|2"});
    EXPECT_EQ(app.sql(fmt::format("SELECT status FROM job_batch_jobs WHERE job_id = '{}'", member(1))),
              std::vector<std::string>{"succeeded"});
}

TEST(RetryBatchCommand, AnInvalidStoredMemberIdEndsTheCommand) {
    BatchCommandApp app;
    // An unreadable stored member ID fails the whole command instead of being reported as one
    // line.
    app.batch(kBatch, {{"nope", "failed"}});
    auto [exit, output] = app.command(RetryBatch{{std::string(kBatch)}});
    ASSERT_FALSE(exit);
    EXPECT_EQ(exit.error().to_string(), fmt::format("the batch `{}` has an invalid job ID `nope`: the ID isn't a UUID", kBatch));
}

TEST(RetryBatchCommand, RefusesWhenFailedJobsArentKept) {
    config::queue::Queue settings;
    settings.failed.kind = config::queue::FailedJobsDiscarded{};
    QueueApp app(settings);
    Console console = Console::capturing();
    auto exit = app.run(RetryBatch{{std::string(kBatch)}}.run(app.manager, console));
    ASSERT_FALSE(exit);
    EXPECT_EQ(exit.error().to_string(), "failed jobs aren't kept; `config.queue.failed` is `FailedJobs::Discard`");
}

TEST(PruneBatchesCommand, DeletesEachKindPastItsAge) {
    BatchCommandApp app;
    auto [none_exit, none] = app.command(PruneBatches{});
    EXPECT_EQ(none, "No finished batches found.\n");
    // 450 batches that finished at kOld, each with one succeeded member.
    for (int n = 0; n < 450; ++n) {
        app.batch(fmt::format("0190a3b2-7c4d-7e8f-9a0b-{:012}", n), {{member(n), "succeeded"}}, false, fmt::format("'{}'", kOld));
    }
    const std::string hour_ago = "'2026-12-17T05:00:00+00:00'";
    // `finished` keeps its quotes while `created` is quoted by the helper, so substr(1, 25) strips
    // the 27-character string down to the bare timestamp.
    app.batch("0190a3b2-7c4d-7e8f-9a0b-100000000000", {{member(1000), "succeeded"}}, false, hour_ago, hour_ago.substr(1, 25));
    auto [exit, output] = app.command(PruneBatches{});
    ASSERT_TRUE(exit) << exit.error().to_string();
    // With the default ages only the 450 old batches go; the later one and its member row stay.
    EXPECT_EQ(output, "450 finished batches deleted.\n");
    EXPECT_EQ(app.count("job_batches"), 1);
    EXPECT_EQ(app.count("job_batch_jobs"), 1);

    app.batch("0190a3b2-7c4d-7e8f-9a0b-200000000000", {{member(2000), "pending"}});
    app.batch("0190a3b2-7c4d-7e8f-9a0b-300000000000", {{member(3000), "pending"}}, true, "NULL", hour_ago.substr(1, 25));
    // With these ages the later finished batch survives, while the old unfinished batch and the
    // later cancelled one are both deleted, so one row is left.
    auto [all_exit, all] = app.command(PruneBatches{24, 48, 0});
    // Each kind is reported on its own line, in the order finished, unfinished, cancelled, with
    // singular wording for one batch.
    EXPECT_EQ(all, "No finished batches found.\n1 unfinished batch deleted.\n1 cancelled batch deleted.\n");
    EXPECT_EQ(app.count("job_batches"), 1);
}

}  // namespace
}  // namespace halvern::queue::commands::batches
