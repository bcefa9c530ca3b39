/*
 * Tests how a pending batch is sent: its members are pushed onto the queue, a batch row and one
 * job_batch_jobs row per chain link are written, and batch and chain callbacks run as members
 * settle. A statement hook counts inserts into the jobs table and can fail them. This shows how
 * members are grouped into pushes and what happens when a push fails during the send or at a
 * caller's commit. Members on the sync connection run during the dispatch itself, so the
 * parameterized cases compare the whole ordered trace that scripted jobs and Noted callbacks leave
 * through take_runs.
 */
#include "support/jobs.hpp"
#include "support/queue_app.hpp"

#include <halvern/queue/batch/dispatch.hpp>
#include <halvern/queue/batch/pending.hpp>
#include <halvern/queue/chain_dispatch.hpp>
#include <halvern/queue/payload.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::queue::batch {
namespace {

using fakes::kNow;
using fakes::Noted;
using fakes::QueueApp;
using fakes::Scripted;

// A one-link chain of a scripted job that answers ok, placed on `queue`; `note` is what names its
// runs in the trace.
chain::PendingChain member_on(std::string queue, std::string note) {
    return chain::chain().then(Scripted{"", "ok", std::move(note)}).on_queue(std::move(queue));
}

db::sqlite::StatementHook count_pushes(int& pushes, int failing = 0) {
    // Each insert into jobs is one push; the push numbered `failing` gets a disk-full error. The
    // default of 0 never matches because the count starts at 1. `pushes` is captured by reference
    // and must outlive the hook.
    return [&pushes, failing](std::string_view sql) -> std::optional<db::sqlite::DriverError> {
        if (!sql.starts_with("insert into `jobs`")) return std::nullopt;
        if (++pushes == failing) return db::sqlite::DriverError::database(1, "disk full");
        return std::nullopt;
    };
}

class BatchDispatchTest : public ::testing::Test {
protected:
    BatchDispatchTest() {
        app.freeze(kNow);
        // Drains the run trace so each test sees only its own runs.
        fakes::take_runs();
    }

    std::string row(const BatchId& id) const {
        // "total|pending|failed|cancelled finished", the last two as 0 or 1.
        auto rows = app.sql(fmt::format("SELECT total_jobs || '|' || pending_jobs || '|' || failed_jobs || '|' || "
                                        "(cancelled_at IS NOT NULL) || (finished_at IS NOT NULL) FROM job_batches "
                                        "WHERE id = '{}'",
                                        id.to_string()));
        return rows.empty() ? "no row" : rows.front();
    }
    std::vector<std::string> statuses() const {
        // rowid order is insertion order, which follows the members' link order.
        return app.sql("SELECT status FROM job_batch_jobs ORDER BY rowid");
    }
    Result<BatchId> send(PendingBatch batch) const { return app.run(std::move(batch).send()); }

    QueueApp app;
};

TEST_F(BatchDispatchTest, MembersSharingADestinationGoOutInOnePush) {
    int pushes = 0;
    auto faults = app.fail_statements(count_pushes(pushes));
    // Destinations q1, q1, q2, q1: only neighbouring members with the same queue share a push, so
    // there are three pushes, not two.
    auto sent = send(batch().add(member_on("q1", "a")).add(member_on("q1", "b")).add(member_on("q2", "c")).add(member_on("q1", "d")));
    ASSERT_TRUE(sent) << sent.error().to_string();
    EXPECT_EQ(pushes, 3);
    EXPECT_EQ(app.sql("SELECT queue || ':' || (payload ->> '$.batch') FROM jobs ORDER BY id"),
              (std::vector<std::string>{"q1:" + sent->to_string(), "q1:" + sent->to_string(), "q2:" + sent->to_string(),
                                        "q1:" + sent->to_string()}));
    // Four members, all pending, not cancelled, not finished.
    EXPECT_EQ(row(*sent), "4|4|0|00");

    // The batch's own queue replaces every member's, and a stored ID pushes nothing again.
    pushes = 0;
    PendingBatch again = batch().on_queue("all").add(member_on("q1", "e")).add(member_on("q2", "f"));
    // Built once, so both dispatches below use the same spec and ID.
    auto spec = std::move(again).build();
    ASSERT_TRUE(spec);
    auto first = app.run(dispatch_batch(*spec, std::nullopt, app.app.context(), nullptr));
    auto second = app.run(dispatch_batch(*spec, std::nullopt, app.app.context(), nullptr));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*second, spec->id);
    // The first dispatch pushed e and f together onto `all`; the second found the stored ID and
    // pushed nothing.
    EXPECT_EQ(pushes, 1);
    EXPECT_EQ(app.sql("SELECT queue FROM jobs WHERE queue = 'all'"), (std::vector<std::string>{"all", "all"}));
}

TEST_F(BatchDispatchTest, AHandedBackMemberGoesOutAfterTheMembersBeforeIt) {
    auto sent = send(batch()
                         .add(Scripted{"", "ok", "a"})
                         .add(fakes::Debounced{"key", "b"})
                         .add(Scripted{"", "ok", "c"})
                         .add(chain::chain().then(Scripted{"", "ok", "sync"}).on_connection("sync")));
    ASSERT_TRUE(sent) << sent.error().to_string();
    // Only the three queued members reach the jobs table, and the debounced one sits between a and
    // c.
    EXPECT_EQ(app.sql("SELECT payload ->> '$.job' FROM jobs ORDER BY id"),
              (std::vector<std::string>{"tests.scripted.v1", "tests.debounced.v1", "tests.scripted.v1"}));
    // The `sync` member ran at once, inside its batch.
    EXPECT_EQ(fakes::take_runs(), std::vector<std::string>{"ran:sync"});
    // Statuses follow link order; only the sync member has settled already.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"pending", "pending", "pending", "succeeded"}));
}

TEST_F(BatchDispatchTest, AFailedPushCancelsTheBatchAndSkipsWhatWasntPushed) {
    int pushes = 0;
    std::optional<Result<BatchId>> sent;
    {
        // The a push on q1 succeeds, and the second push, b and c together on q2, fails.
        auto faults = app.fail_statements(count_pushes(pushes, 2));
        sent = send(batch()
                        .add(member_on("q1", "a"))
                        .add(member_on("q2", "b"))
                        .add(member_on("q2", "c"))
                        .add(chain::chain().then(Scripted{"", "ok", "d"}).then(Scripted{"", "ok", "e"}).on_queue("q3"))
                        .add(member_on("q4", "f"))
                        .finally(Noted{"b"}));
    }
    ASSERT_FALSE(*sent);
    EXPECT_NE(sent->error().to_string().find("disk full"), std::string::npos) << sent->error().to_string();
    // The failed group (b, c), the member that started its push (d, e) and the one after it (f).
    EXPECT_EQ(statuses(), (std::vector<std::string>{"pending", "skipped", "skipped", "skipped", "skipped", "skipped"}));
    // Only member a was stored.
    EXPECT_EQ(app.count("jobs"), 1);
    const BatchId id = *parse_batch_id(app.sql("SELECT id FROM job_batches").front());
    // Six links, one still pending (a), none failed, cancelled but not finished; no callback has
    // run yet.
    EXPECT_EQ(row(id), "6|1|0|10");
    EXPECT_TRUE(fakes::take_runs().empty());

    // The member pushed before the failure is skipped when it runs, and that finishes the batch.
    auto stored = payload::Payload::read(app.sql("SELECT payload FROM jobs").front());
    ASSERT_TRUE(stored);
    EXPECT_TRUE(app.run(payload::Payload::handle(*stored, "database", "q1")));
    EXPECT_EQ(fakes::take_runs(), std::vector<std::string>{"finally:b:0"});
    // Pending falls from 1 to 0, which finishes the cancelled batch.
    EXPECT_EQ(row(id), "6|0|0|11");
}

TEST_F(BatchDispatchTest, APushThatFailsAtTheCallersCommitGivesItsMembersUp) {
    // Inside the caller's transaction the batch row is written at once, while the members' push
    // waits for the commit, where the hook fails it.
    auto scope = fakes::open_transaction();
    auto sent = app.run_in(scope, batch().add(member_on("q1", "a")).add(member_on("q1", "b")).finally(Noted{"b"}).send());
    ASSERT_TRUE(sent) << sent.error().to_string();
    EXPECT_EQ(row(*sent), "2|2|0|00");
    int pushes = 0;
    Result<> committed;
    {
        auto faults = app.fail_statements(count_pushes(pushes, 1));
        committed = app.commit(scope);
    }
    EXPECT_FALSE(committed);
    // Both members are given up: pending drops to 0, the batch is cancelled and finished, and its
    // finally callback runs.
    EXPECT_EQ(row(*sent), "2|0|0|11");
    EXPECT_EQ(statuses(), (std::vector<std::string>{"skipped", "skipped"}));
    EXPECT_EQ(fakes::take_runs(), std::vector<std::string>{"finally:b:0"});
}

TEST_F(BatchDispatchTest, TheQueueFakeRecordsTheBatchAndStoresNothing) {
    auto installed = app.manager->fakes().install();
    auto sent = send(batch().name("nightly").add(member_on("q1", "a")));
    ASSERT_TRUE(sent);
    // With the fake installed neither the batch row nor any job is written; only the fake's
    // recording keeps the batch's ID and name.
    EXPECT_EQ(app.count("job_batches"), 0);
    EXPECT_EQ(app.count("jobs"), 0);
    auto fake = app.manager->fakes().current();
    ASSERT_EQ(fake->recording.batches.size(), 1u);
    EXPECT_EQ(fake->recording.batches.front().id, *sent);
    EXPECT_EQ(fake->recording.batches.front().name, "nightly");
}

// Members on the `sync` connection run during the dispatch, so a batch's whole life is seen here.
struct LifeCase {
    // Suffix of the generated test name.
    const char* name;
    bool allow_failures;
    // Members in order; a Scripted holds a request such as cancel-batch or add-member, an answer
    // and a note.
    std::vector<Scripted> members;
    // Expected run-trace entries, in order.
    std::vector<std::string> runs;
};

class BatchLife : public BatchDispatchTest, public ::testing::WithParamInterface<LifeCase> {};

TEST_P(BatchLife, RunsTheCallbacksOfItsTransitionsOnce) {
    PendingBatch built = batch().on_connection("sync").allow_failures(GetParam().allow_failures);
    for (const Scripted& member : GetParam().members) built = std::move(built).add(member);
    // All three callbacks share the name n, so the trace tells them apart only by their then,
    // catch and finally prefixes.
    built = std::move(built).then(Noted{"n"}).catch_(Noted{"n"}).finally(Noted{"n"});
    // Wrapping the batch in a chain shows whether the chain goes on to `after` or reaches its own
    // catch.
    auto sent = app.run(chain::chain()
                            .then_batch(std::move(built))
                            .then(Scripted{"", "ok", "after"})
                            .catch_(Noted{"chain"})
                            .on_connection("sync")
                            .send());
    ASSERT_TRUE(sent) << sent.error().to_string();
    EXPECT_EQ(fakes::take_runs(), GetParam().runs);
}

// Where two members end up run, as in AllSucceed and AddsAMemberFirst, the then callback shows
// 2/2, and an added member runs right after the one that added it. With failures allowed, catch
// runs only at the first failure, each failure is also reported on its job, and finally shows 2.
// Without them the first failure cancels the batch: the chain's catch runs and neither b nor after
// runs. A member that cancels its batch and then succeeds leaves only the finally entry.
INSTANTIATE_TEST_SUITE_P(
    Batches, BatchLife,
    ::testing::Values(
        LifeCase{"AllSucceed", false, {{"", "ok", "a"}, {"", "ok", "b"}}, {"ran:a", "ran:b", "then:n:2/2", "finally:n:0", "ran:after"}},
        LifeCase{"FailuresAllowed",
                 true,
                 {{"", "error", "a"}, {"", "error", "b"}, {"", "ok", "c"}},
                 {"ran:a", "catch:n:handler failure", "failed:a:handler failure", "ran:b", "failed:b:handler failure", "ran:c",
                  "finally:n:2", "ran:after"}},
        LifeCase{"FirstFailureCancels",
                 false,
                 {{"", "error", "a"}, {"", "ok", "b"}},
                 {"ran:a", "catch:n:handler failure", "chain-catch:chain:handler failure", "failed:a:handler failure",
                  "finally:n:1"}},
        LifeCase{"CancelledThenSucceeded", false, {{"cancel-batch", "ok", "a"}}, {"ran:a", "finally:n:0"}},
        LifeCase{"AddsAMemberFirst", false, {{"add-member", "ok", "a"}}, {"ran:a", "ran:added", "then:n:2/2", "finally:n:0", "ran:after"}}),
    [](const ::testing::TestParamInfo<LifeCase>& info) { return std::string(info.param.name); });

TEST_F(BatchDispatchTest, AnEmptyBatchSettlesDuringItsDispatch) {
    auto sent = app.run(chain::chain()
                            .then_batch(batch().then(Noted{"n"}).finally(Noted{"n"}))
                            .then(Scripted{"", "ok", "after"})
                            .on_connection("sync")
                            .send());
    ASSERT_TRUE(sent) << sent.error().to_string();
    // An empty batch reports 0/0; then and finally run before the chain moves on.
    EXPECT_EQ(fakes::take_runs(), (std::vector<std::string>{"then:n:0/0", "finally:n:0", "ran:after"}));
}

TEST_F(BatchDispatchTest, ACancelledInnerBatchFailsItsChainInTheOuterBatch) {
    PendingBatch inner = batch().on_connection("sync").add(Scripted{"", "error", "x"}).finally(Noted{"inner"});
    PendingBatch outer = batch().on_connection("sync").catch_(Noted{"outer"}).finally(Noted{"outer"});
    // Read before `outer` is moved into the send; the catch message names this ID.
    const std::string outer_id = outer.id().to_string();
    outer = std::move(outer).add(chain::chain().then_batch(std::move(inner)).then(Scripted{"", "ok", "never"}));
    auto sent = send(std::move(outer));
    ASSERT_TRUE(sent) << sent.error().to_string();
    // x fails and cancels the inner batch (finally 1), which fails the outer member's chain so
    // `never` doesn't run; the outer batch then catches and finishes, and x's own failure report
    // comes last.
    EXPECT_EQ(fakes::take_runs(),
              (std::vector<std::string>{"ran:x", "finally:inner:1",
                                        fmt::format("catch:outer:a batch in a chain of the batch `{}` was cancelled", outer_id),
                                        "finally:outer:1", "failed:x:handler failure"}));
    // The outer member's chain has two links, the inner batch and never: one pending, one failed,
    // cancelled and finished.
    EXPECT_EQ(row(*sent), "2|1|1|11");
}

TEST_F(BatchDispatchTest, AChainThatCantGoOnAfterItsBatchFailsInTheOuterBatch) {
    PendingBatch inner = batch().on_connection("sync").add(Scripted{"", "ok", "a"});
    // The outer batch allows failures, and the member chain names connection nope for what follows
    // its inner batch.
    auto sent = send(batch().allow_failures().catch_(Noted{"outer"}).finally(Noted{"outer"}).add(
        chain::chain().then_batch(std::move(inner)).then(Scripted{"", "ok", "b"}).catch_(Noted{"chain"}).on_connection("nope")));
    ASSERT_TRUE(sent) << sent.error().to_string();
    EXPECT_EQ(fakes::take_runs(),
              (std::vector<std::string>{"ran:a", "chain-catch:chain:queue connection `nope` isn't defined",
                                        "catch:outer:queue connection `nope` isn't defined", "finally:outer:1"}));
    // The outer batch is finished but not cancelled, with its one remaining pending link being the
    // failed one.
    EXPECT_EQ(row(*sent), "2|1|1|01");
}

}  // namespace
}  // namespace halvern::queue::batch
