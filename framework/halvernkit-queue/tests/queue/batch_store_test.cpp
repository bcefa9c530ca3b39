/*
 * Tests the batch store directly against the queue app's database. It covers creating a batch row
 * with one job_batch_jobs row per chain link, recording member outcomes, adding members,
 * cancelling, finding, listing failed members and pruning. Specs are built from chains of numbered
 * job IDs, and results are read back as a compact "total|pending|failed|cancelled finished" row
 * plus per-member statuses. The recording test replays earlier outcomes before the call under test
 * and checks the transition flags the store reports. Statement hooks count inserts and deletes to
 * show that large batches are written and pruned in groups of two hundred.
 */
#include "support/queue_app.hpp"

#include <halvern/queue/batch/store.hpp>
#include <halvern/queue/chain.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace halvern::queue::batch::store {
namespace {

using fakes::kNow;
using fakes::QueueApp;

// The member ID numbered `n`, so that their texts sort by number.
job::JobId member_id(int n) { return *job::parse_job_id(fmt::format("00000000-0000-7000-8000-{:012}", n)); }
const BatchId kBatch = *parse_batch_id("0190a3b2-7c4d-7e8f-9a0b-1c2d3e4f5a6b");

// A link to a job of kind tick with empty data and the numbered ID.
chain::Link job_link(int n) { return chain::Link{chain::EncodedJob{member_id(n), "tick", json::Value(), std::nullopt, nullptr}}; }

// A spec whose members are chains of the numbered jobs.
BatchSpec spec_of(const std::vector<std::vector<int>>& members, bool allow_failures = false, BatchId id = kBatch) {
    // Every spec is named nightly, which the create test reads back.
    BatchSpec spec{id, "nightly", {}, {}};
    spec.options.allow_failures = allow_failures;
    for (const std::vector<int>& links : members) {
        chain::Chain member;
        for (int n : links) member.jobs.push_back(job_link(n));
        spec.jobs.push_back(std::move(member));
    }
    return spec;
}

std::vector<job::JobId> ids(const std::vector<int>& numbers) {
    std::vector<job::JobId> out;
    for (int n : numbers) out.push_back(member_id(n));
    return out;
}

class BatchStoreTest : public ::testing::Test {
protected:
    BatchStoreTest() { app.freeze(kNow); }

    BatchStore store() const {
        // A fresh store is made from the app's manager on each call.
        auto made = BatchStore::of(*app.manager);
        EXPECT_TRUE(made) << made.error().to_string();
        return std::move(*made);
    }
    Created create(const BatchSpec& spec) const {
        auto created = app.run(store().create(spec));
        EXPECT_TRUE(created) << created.error().to_string();
        // On failure the expectation has already failed, and already_exists is returned.
        return created ? *created : Created::already_exists;
    }
    // "total|pending|failed|cancelled finished" of the batch row, the last two as 0 or 1.
    std::string row(BatchId id = kBatch) const {
        auto rows = app.sql(fmt::format("SELECT total_jobs || '|' || pending_jobs || '|' || failed_jobs || '|' || "
                                        "(cancelled_at IS NOT NULL) || (finished_at IS NOT NULL) FROM job_batches "
                                        "WHERE id = '{}'",
                                        id.to_string()));
        return rows.empty() ? "no row" : rows.front();
    }
    std::string status(int n) const {
        auto rows = app.sql(fmt::format("SELECT status FROM job_batch_jobs WHERE batch_id = '{}' AND job_id = '{}'",
                                        kBatch.to_string(), member_id(n).to_string()));
        return rows.empty() ? "no row" : rows.front();
    }

    QueueApp app;
};

// One record call: the member, its outcome, the IDs of the chain links after it (rest) and any
// members it adds.
struct Step {
    int member;
    JobOutcome outcome;
    std::vector<int> rest;
    std::vector<int> added;
};

// c completed, f first failure, F finished, x cancelled; "none" when nothing changed.
std::string flags(const std::optional<Recorded>& recorded) {
    if (!recorded) return "none";
    return std::string{recorded->completed ? 'c' : '-', recorded->first_failure ? 'f' : '-',
                       recorded->finished ? 'F' : '-', recorded->cancelled ? 'x' : '-'};
}

struct RecordCase {
    std::string label;
    bool allow_failures;
    std::vector<Step> before;
    Step call;
    std::string flags;
    std::string row;
    // Member numbers with their expected job_batch_jobs status, or "no row" when none is stored.
    std::vector<std::pair<int, std::string>> statuses;
};

constexpr auto kOk = JobOutcome::succeeded;
constexpr auto kFail = JobOutcome::failed;
constexpr auto kSkip = JobOutcome::skipped;

// Worked rows: when 2 fails with rest 3 and 4, it stays pending as a failure and 3 and 4 are
// skipped, so pending goes from 5 to 3. A skip of 2 with the same rest takes all three off, from 5
// to 2. Reviving 2 brings 3 and 4 back (3 to 4) and clears failed. A failure without allowed
// failures cancels the batch (5|5|1|10). When the last pending member succeeds the store reports
// completed and finished; with an allowed failure left it reports finished only, and reviving that
// member later reports completed without a second finish.
TEST_F(BatchStoreTest, RecordsEachOutcomeWithItsCountersAndTransitionsOnce) {
    // Members: 1; 2 -> 3 -> 4 (a chain); 5.
    const std::vector<RecordCase> cases = {
        {"a success", false, {}, {1, kOk, {}, {}}, "----", "5|4|0|00", {{1, "succeeded"}}},
        {"the same success again", false, {{1, kOk, {}, {}}}, {1, kOk, {}, {}}, "none", "5|4|0|00", {}},
        {"a first failure cancels", false, {}, {1, kFail, {}, {}}, "-f-x", "5|5|1|10", {{1, "failed"}}},
        {"a first failure allowed", true, {}, {1, kFail, {}, {}}, "-f--", "5|5|1|00", {{1, "failed"}}},
        {"a second failure", true, {{1, kFail, {}, {}}}, {5, kFail, {}, {}}, "----", "5|5|2|00", {{5, "failed"}}},
        {"a failure skips the chain's rest", true, {}, {2, kFail, {3, 4}, {}}, "-f--", "5|3|1|00",
         {{2, "failed"}, {3, "skipped"}, {4, "skipped"}}},
        {"a skip", false, {}, {5, kSkip, {}, {}}, "----", "5|4|0|00", {{5, "skipped"}}},
        {"a skip skips the chain's rest", false, {}, {2, kSkip, {3, 4}, {}}, "----", "5|2|0|00", {{4, "skipped"}}},
        {"a revival restores the chain's rest", true, {{2, kFail, {3, 4}, {}}}, {2, kOk, {3, 4}, {}}, "----",
         "5|4|0|00", {{2, "succeeded"}, {3, "pending"}, {4, "pending"}}},
        {"the last member", false, {{1, kOk, {}, {}}, {2, kOk, {}, {}}, {3, kOk, {}, {}}, {4, kOk, {}, {}}},
         {5, kOk, {}, {}}, "c-F-", "5|0|0|01", {}},
        {"settling onto failures", true, {{1, kFail, {}, {}}, {2, kOk, {}, {}}, {3, kOk, {}, {}}, {4, kOk, {}, {}}},
         {5, kOk, {}, {}}, "--F-", "5|1|1|01", {}},
        {"a revival after the finish", true,
         {{1, kFail, {}, {}}, {2, kOk, {}, {}}, {3, kOk, {}, {}}, {4, kOk, {}, {}}, {5, kOk, {}, {}}},
         {1, kOk, {}, {}}, "c---", "5|0|0|01", {{1, "succeeded"}}},
        {"a revival that makes links pending again", true, {{2, kFail, {3, 4}, {}}, {1, kOk, {}, {}}, {5, kOk, {}, {}}},
         {2, kOk, {3, 4}, {}}, "----", "5|2|0|00", {{3, "pending"}}},
        {"a success adds members", false, {}, {1, kOk, {}, {6, 7}}, "----", "7|6|0|00", {{6, "pending"}, {7, "pending"}}},
        {"a failure adds none", true, {}, {1, kFail, {}, {6}}, "-f--", "5|5|1|00", {{6, "no row"}}},
        {"a success of a skipped link", true, {{2, kFail, {3, 4}, {}}}, {3, kOk, {4}, {}}, "none", "5|3|1|00",
         {{3, "skipped"}}},
        {"a failure again, its rest settled", true, {{2, kFail, {3, 4}, {}}}, {2, kFail, {3, 4}, {}}, "none",
         "5|3|1|00", {}},
        {"a member of a cancelled batch", false, {{1, kFail, {}, {}}}, {5, kOk, {}, {}}, "---x", "5|4|1|10", {}},
    };
    // Each case starts from empty tables and a fresh batch, so earlier cases leave nothing behind.
    for (const RecordCase& item : cases) {
        SCOPED_TRACE(item.label);
        app.sql("DELETE FROM job_batch_jobs");
        app.sql("DELETE FROM job_batches");
        // Links 1 to 5 make five rows: total 5, pending 5.
        ASSERT_EQ(create(spec_of({{1}, {2, 3, 4}, {5}}, item.allow_failures)), Created::pending);
        for (const Step& step : item.before) {
            // Earlier outcomes set up the state the call under test starts from.
            auto recorded = app.run(store().record(kBatch, member_id(step.member), step.outcome, ids(step.rest), ids(step.added)));
            ASSERT_TRUE(recorded) << recorded.error().to_string();
        }
        const Step& call = item.call;
        // A success that adds 6 and 7 grows total to 7 and pending to 6, while a failure adds
        // nothing.
        auto recorded = app.run(store().record(kBatch, member_id(call.member), call.outcome, ids(call.rest), ids(call.added)));
        ASSERT_TRUE(recorded) << recorded.error().to_string();
        // "none" means the record changed nothing, as with a repeated success or a success on a
        // skipped link.
        EXPECT_EQ(flags(*recorded), item.flags);
        EXPECT_EQ(row(), item.row);
        for (const auto& [member, expected] : item.statuses) EXPECT_EQ(status(member), expected) << member;
        // A returned record carries the batch's options, including its allow_failures flag.
        if (*recorded) {
            EXPECT_EQ((*recorded)->options.allow_failures, item.allow_failures);
        }
    }
}

TEST_F(BatchStoreTest, RecordingForAGoneBatchOrBadOptionsChangesNothing) {
    // Recording on a batch that doesn't exist reports no change rather than an error.
    EXPECT_EQ(flags(*app.run(store().record(kBatch, member_id(1), kOk, {}, {}))), "none");
    ASSERT_EQ(create(spec_of({{1}, {2}})), Created::pending);
    // Null isn't allowed for then, so the stored options can't be read and the record fails.
    app.sql("UPDATE job_batches SET options = '{\"then\":null}'");
    auto recorded = app.run(store().record(kBatch, member_id(1), kOk, {}, ids({9})));
    ASSERT_FALSE(recorded);
    EXPECT_NE(recorded.error().to_string().find("a batch's options couldn't be read: "), std::string::npos)
        << recorded.error().to_string();
    // Nothing changed, not even the added member 9: after the failed record the batch is still as
    // it was created.
    EXPECT_EQ(row(), "2|2|0|00");
    EXPECT_EQ(status(1), "pending");
    EXPECT_EQ(status(9), "no row");
}

TEST_F(BatchStoreTest, CreatesOnceWritingMembersTwoHundredAStatement) {
    struct Case {
        int members;
        Created created;
        std::string row;
        int inserts;
    };
    // 0 members finishes at creation with no inserts; 450 members take three inserts of 200, 200
    // and 50.
    const std::vector<Case> cases = {{0, Created::finished, "0|0|0|01", 0}, {450, Created::pending, "450|450|0|00", 3}};
    for (const Case& item : cases) {
        SCOPED_TRACE(item.members);
        app.sql("DELETE FROM job_batch_jobs");
        app.sql("DELETE FROM job_batches");
        std::vector<std::vector<int>> members;
        for (int n = 1; n <= item.members; ++n) members.push_back({n});
        int inserts = 0;
        {
            auto faults = app.fail_statements([&inserts](std::string_view sql) -> std::optional<db::sqlite::DriverError> {
                if (sql.starts_with("insert into `job_batch_jobs`")) ++inserts;
                return std::nullopt;
            });
            EXPECT_EQ(create(spec_of(members)), item.created);
        }
        EXPECT_EQ(inserts, item.inserts);
        EXPECT_EQ(row(), item.row);
        EXPECT_EQ(app.count("job_batch_jobs"), item.members);
        EXPECT_EQ(app.sql("SELECT name FROM job_batches"), std::vector<std::string>{"nightly"});
        // Default options are stored as an empty object.
        EXPECT_EQ(app.sql("SELECT options FROM job_batches"), std::vector<std::string>{"{}"});
        if (item.members == 0) {
            EXPECT_EQ(app.sql("SELECT finished_at = created_at FROM job_batches"), std::vector<std::string>{"1"});
        }
        // A second create with the same ID and other members is refused and changes neither the
        // row nor the members.
        EXPECT_EQ(create(spec_of({{9000}})), Created::already_exists);
        EXPECT_EQ(row(), item.row);
        EXPECT_EQ(app.count("job_batch_jobs"), item.members);
    }
}

TEST_F(BatchStoreTest, AddsMembersOnlyToAStoredBatchAndReopensIt) {
    // Adding to a batch that doesn't exist is an error and stores no member rows.
    auto missing = app.run(store().add(kBatch, ids({1})));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().to_string().find("the batch `" + kBatch.to_string() + "` doesn't exist"), std::string::npos);
    EXPECT_EQ(app.count("job_batch_jobs"), 0);

    // Empty, with failures allowed, so it is finished at creation.
    ASSERT_EQ(create(spec_of({}, true)), Created::finished);
    auto options = app.run(store().add(kBatch, ids({1, 2})));
    ASSERT_TRUE(options) << options.error().to_string();
    EXPECT_TRUE(options->allow_failures);
    // Adding two reopens it: total and pending become 2, and the finished flag is cleared.
    EXPECT_EQ(row(), "2|2|0|00");
    EXPECT_EQ(status(2), "pending");
}

TEST_F(BatchStoreTest, CancelsOnceAndFindsTheRecordWithCountsNeverNegative) {
    // Finding a missing batch gives no record, and cancelling one still succeeds.
    EXPECT_FALSE(*app.run(store().find(kBatch)));
    ASSERT_TRUE(app.run(store().cancel(kBatch)));
    ASSERT_EQ(create(spec_of({{1}, {2}, {3}})), Created::pending);
    ASSERT_TRUE(app.run(store().cancel(kBatch)));
    // Cancelling again a minute later keeps the first cancel time.
    app.freeze(kNow + 60);
    ASSERT_TRUE(app.run(store().cancel(kBatch)));
    auto found = *app.run(store().find(kBatch));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->cancelled_at(), clock::Instant(std::chrono::seconds(kNow)));
    EXPECT_EQ(found->created_at(), clock::Instant(std::chrono::seconds(kNow)));
    EXPECT_EQ(found->name(), "nightly");
    EXPECT_EQ(found->total_jobs(), 3u);
    EXPECT_EQ(found->progress(), 0);

    // Stored counters below zero are read back as 0.
    app.sql("UPDATE job_batches SET pending_jobs = -4, failed_jobs = -1");
    found = *app.run(store().find(kBatch));
    EXPECT_EQ(found->pending_jobs(), 0u);
    EXPECT_EQ(found->failed_jobs(), 0u);
    // With both counters at 0, all 3 jobs count as processed.
    EXPECT_EQ(found->processed_jobs(), 3u);
}

TEST_F(BatchStoreTest, ListsFailedMembersInTextOrderAndNamesAnInvalidOne) {
    ASSERT_EQ(create(spec_of({{3}, {1}, {2}}, true)), Created::pending);
    EXPECT_TRUE(app.run(store().failed_job_ids(kBatch))->empty());
    // Failures are recorded for 3 first, then 1.
    for (int n : {3, 1}) ASSERT_TRUE(app.run(store().record(kBatch, member_id(n), kFail, {}, {})));
    // The IDs come back in text order, which with these padded numbers is 1, then 3.
    EXPECT_EQ(*app.run(store().failed_job_ids(kBatch)), ids({1, 3}));
    // A member ID that isn't a UUID makes the whole listing fail.
    app.sql(fmt::format("INSERT INTO job_batch_jobs VALUES ('{}', 'nope', 'failed')", kBatch.to_string()));
    auto invalid = app.run(store().failed_job_ids(kBatch));
    ASSERT_FALSE(invalid);
    EXPECT_NE(invalid.error().to_string().find("the batch `" + kBatch.to_string() +
                                               "` has an invalid job ID `nope`: the ID isn't a UUID"),
              std::string::npos)
        << invalid.error().to_string();
}

TEST_F(BatchStoreTest, PrunesEachKindBeforeItsStrictCutoffTwoHundredATransaction) {
    // 450 empty batches, finished at creation an hour before now; one cancelled, one unfinished.
    app.freeze(kNow - 3600);
    for (int n = 1; n <= 450; ++n) {
        ASSERT_EQ(create(spec_of({}, false, member_id(n))), Created::finished);
    }
    // Batch 1000 is cancelled and 1001 stays pending; both were created at the earlier time.
    ASSERT_EQ(create(spec_of({{1}}, false, member_id(1000))), Created::pending);
    ASSERT_TRUE(app.run(store().cancel(member_id(1000))));
    ASSERT_EQ(create(spec_of({{1}}, false, member_id(1001))), Created::pending);
    app.freeze(kNow);
    const clock::Instant hour_ago{std::chrono::seconds(kNow - 3600)};

    EXPECT_EQ(*app.run(store().prune(PruneKind::finished, hour_ago)), 0u);  // finished exactly at the cutoff
    int passes = 0;
    {
        auto faults = app.fail_statements([&passes](std::string_view sql) -> std::optional<db::sqlite::DriverError> {
            if (sql.starts_with("delete from `job_batches`")) ++passes;
            return std::nullopt;
        });
        // One second past the cutoff takes all 450, deleted in three passes.
        EXPECT_EQ(*app.run(store().prune(PruneKind::finished, hour_ago + std::chrono::seconds(1))), 450u);
    }
    EXPECT_EQ(passes, 3);
    EXPECT_EQ(app.count("job_batches"), 2);
    // Each kind is pruned on its own: first the cancelled batch, then the unfinished one.
    EXPECT_EQ(*app.run(store().prune(PruneKind::cancelled, hour_ago + std::chrono::seconds(1))), 1u);
    EXPECT_EQ(row(member_id(1000)), "no row");
    EXPECT_EQ(*app.run(store().prune(PruneKind::unfinished, hour_ago + std::chrono::seconds(1))), 1u);
    EXPECT_EQ(app.count("job_batches"), 0);
    // The pruned batches' member rows went with them.
    EXPECT_EQ(app.count("job_batch_jobs"), 0);
}

TEST(BatchStoreOf, NamesAnUndefinedBatchConnection) {
    config::queue::Queue settings;
    // A batch connection that the queue settings don't define.
    settings.batches.connection = "archive";
    QueueApp app(settings);
    auto store = BatchStore::of(*app.manager);
    ASSERT_FALSE(store);
    // The error names the undefined connection.
    EXPECT_NE(store.error().to_string().find("archive"), std::string::npos) << store.error().to_string();
}

}  // namespace
}  // namespace halvern::queue::batch::store
