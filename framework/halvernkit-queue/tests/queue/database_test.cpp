/*
 * Tests the SQL-backed DatabaseQueue driver directly: pushes, reservation in queue order,
 * reservation expiry, release delays, racing claims, batched inserts, the payload size limit and
 * the failed-jobs table. The fixture freezes the app clock at kNow and builds a new DatabaseQueue
 * over the shared databases on every call, so all state a test checks lives in the rows. Tests
 * move time with freeze and watch or break statements through fail_statements. That hook sees each
 * SQL statement before it runs and may return a driver error for it.
 */
#include "support/queue_app.hpp"

#include <halvern/queue/database.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace halvern::queue {
namespace {

using namespace std::chrono_literals;
using fakes::QueueApp;

using fakes::kNow;

class DatabaseQueueTest : public ::testing::Test {
protected:
    DatabaseQueueTest() { app.freeze(kNow); }

    // A new queue per call. Tests pass a small max_payload to reach the size limit without a large
    // payload.
    std::shared_ptr<database::DatabaseQueue> queue(std::size_t max_payload = database::kMaxPayloadBytes) const {
        return std::make_shared<database::DatabaseQueue>(app.databases, config::queue::DatabaseQueue{}, max_payload);
    }
    Result<> push(const std::string& on, const std::string& payload, std::chrono::nanoseconds delay = {}) const {
        return app.run(queue()->push(on, payload, delay));
    }
    std::unique_ptr<database::DatabaseJob> reserve(std::vector<std::string> queues) const {
        auto job = app.run(queue()->reserve_job(std::move(queues)));
        EXPECT_TRUE(job) << job.error().to_string();
        // An error is flagged as a test failure and becomes nullptr, the same value a queue with
        // nothing ready gives.
        return job ? std::move(*job) : nullptr;
    }

    QueueApp app;
};

TEST_F(DatabaseQueueTest, AJobIsReadyAtOnceAndReservedInQueueOrder) {
    ASSERT_TRUE(push("default", "old"));
    ASSERT_TRUE(push("high", "urgent"));
    // "high" is listed first, so its later push is taken first. Reserving counts an attempt, so
    // the first claim shows 1.
    auto first = reserve({"high", "default"});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->payload(), "urgent");
    EXPECT_EQ(first->queue(), "high");
    EXPECT_EQ(first->attempts(), 1u);
    auto second = reserve({"high", "default"});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->payload(), "old");
    EXPECT_FALSE(reserve({"high", "default"}));
}

TEST_F(DatabaseQueueTest, AReservationLapsesAfterExactlySixtySeconds) {
    ASSERT_TRUE(push("default", "job"));
    auto holder = reserve({"default"});
    ASSERT_TRUE(holder);
    // At 59 s the reservation still holds. At exactly 60 s the job counts as ready again.
    app.freeze(kNow + 59);
    EXPECT_FALSE(reserve({"default"}));
    EXPECT_EQ(app.run(queue()->stats("default"))->reserved, 1u);
    app.freeze(kNow + 60);
    auto stats = app.run(queue()->stats("default"));
    EXPECT_EQ(stats->ready, 1u);
    EXPECT_EQ(stats->reserved, 0u);
    auto taker = reserve({"default"});
    ASSERT_TRUE(taker);
    // The second claim on the same row counts attempt 2.
    EXPECT_EQ(taker->attempts(), 2u);
    // The first holder's token no longer matches.
    EXPECT_TRUE(*app.run(holder->renew()));
    EXPECT_TRUE(*app.run(holder->release(0s)));
    EXPECT_TRUE(*app.run(holder->delete_()));
    EXPECT_EQ(*app.run(holder->fail(error::Error::msg("x"))), driver::FailOutcome::lost);
    EXPECT_FALSE(*app.run(taker->delete_()));
    EXPECT_EQ(app.count("jobs"), 0);
}

TEST_F(DatabaseQueueTest, AReleasedJobWaitsItsDelayAndKeepsItsAttempts) {
    ASSERT_TRUE(push("default", "job"));
    auto job = reserve({"default"});
    // false because the job still owns its row; the row becomes ready again after the 30 s delay.
    EXPECT_FALSE(*app.run(job->release(30s)));
    app.freeze(kNow + 29);
    EXPECT_FALSE(reserve({"default"}));
    app.freeze(kNow + 30);
    auto again = reserve({"default"});
    ASSERT_TRUE(again);
    // Release keeps the attempt count, so the next claim shows 2.
    EXPECT_EQ(again->attempts(), 2u);
}

// A claimer that loses the race for its first candidate gets nothing from it and takes the next.
TEST_F(DatabaseQueueTest, TwoClaimersOfOneRowGetItOnce) {
    ASSERT_TRUE(push("default", "first"));
    ASSERT_TRUE(push("default", "second"));
    std::atomic<bool> raced{false};
    const std::string file = app.file.string();
    auto faults = app.fail_statements([&raced, file](std::string_view sql) -> std::optional<db::sqlite::DriverError> {
        // exchange makes the race happen only on the first update. The second connection waits up
        // to 5000 ms for locks.
        if (sql.starts_with("update") && !raced.exchange(true)) {
            // Another worker claims row 1 just before this claim runs.
            sqlite3* other = nullptr;
            sqlite3_open(file.c_str(), &other);
            sqlite3_busy_timeout(other, 5000);
            // Bumping attempts and setting reserved_at marks row 1 as claimed by the other
            // connection.
            sqlite3_exec(other, "UPDATE jobs SET attempts = attempts + 1, reserved_at = available_at WHERE id = 1", nullptr,
                         nullptr, nullptr);
            sqlite3_close(other);
        }
        return std::nullopt;
    });
    auto job = reserve({"default"});
    ASSERT_TRUE(job);
    EXPECT_EQ(job->payload(), "second");
    EXPECT_EQ(job->attempts(), 1u);
    // Row 1's single attempt came from the other connection and row 2's from this claimer, so the
    // lost claim on row 1 counted nothing.
    EXPECT_EQ(app.sql("SELECT attempts FROM jobs ORDER BY id"), (std::vector<std::string>{"1", "1"}));
}

TEST_F(DatabaseQueueTest, PushManyInsertsFiveHundredRowsAStatementAtOneMoment) {
    std::atomic<int> inserts{0};
    auto faults = app.fail_statements([&inserts](std::string_view sql) -> std::optional<db::sqlite::DriverError> {
        if (sql.starts_with("insert")) ++inserts;
        return std::nullopt;
    });
    std::vector<std::string> payloads;
    for (int index = 0; index < 1001; ++index) payloads.push_back("job " + std::to_string(index));
    ASSERT_TRUE(app.run(queue()->push_many("default", payloads)));
    // 1001 payloads at 500 rows a statement give 500 + 500 + 1, which is three inserts.
    EXPECT_EQ(inserts.load(), 3);
    EXPECT_EQ(app.count("jobs"), 1001);
    // Every row shares one created_at, so the batch takes a single moment.
    EXPECT_EQ(app.sql("SELECT count(DISTINCT created_at) FROM jobs"), (std::vector<std::string>{"1"}));
    // The highest id holds "job 1000", so insert order follows the input.
    EXPECT_EQ(app.sql("SELECT payload FROM jobs ORDER BY id DESC LIMIT 1"), (std::vector<std::string>{"job 1000"}));
    // An empty batch succeeds without issuing any insert.
    EXPECT_TRUE(app.run(queue()->push_many("default", {})));
    EXPECT_EQ(inserts.load(), 3);
}

TEST_F(DatabaseQueueTest, APayloadOverTheColumnsSizeIsRefused) {
    // With an 8-byte limit, a 9-byte payload is refused and nothing is inserted.
    auto pushed = app.run(queue(8)->push("default", "123456789", {}));
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().to_string(),
              "a job's payload of 9 bytes is longer than the 8 bytes the queue table `jobs` holds");
    EXPECT_EQ(app.count("jobs"), 0);
}

database::FailedJob failed_record(const std::string& error) {
    // A fixed job ID and failed_at of kNow let find_failed and the list comparison match this
    // record exactly.
    return database::FailedJob{"database", "default", "job", error, *job::parse_job_id("0190a3b2-7c4d-7e8f-9a0b-1c2d3e4f5a6b"),
                               clock::Instant(std::chrono::seconds(kNow))};
}

// The record is written before the job's row goes: a failed delete leaves the job in both
// tables, never in neither, and its next failure replaces the record.
TEST_F(DatabaseQueueTest, FailingForGoodWritesTheRecordBeforeDeletingTheJob) {
    ASSERT_TRUE(push("default", "job"));
    auto job = reserve({"default"});
    auto failed = database::failed_table(*app.databases, config::queue::FailedJobsTable{});
    ASSERT_TRUE(failed);
    {
        auto faults = app.fail_statements([](std::string_view sql) -> std::optional<db::sqlite::DriverError> {
            // Only the job row's delete is made busy, so the failed-job record is written but the
            // job stays.
            if (sql.starts_with("delete from `jobs`")) return testkit::busy();
            return std::nullopt;
        });
        auto outcome = app.run(database::fail_into(*job, error::Error::msg("first"), *failed, failed_record("first")));
        EXPECT_FALSE(outcome);
        EXPECT_EQ(app.count("jobs"), 1);
        EXPECT_EQ(app.sql("SELECT error FROM failed_jobs"), (std::vector<std::string>{"first"}));
    }
    // The hook's scope has ended, so this failure completes, and the single record listed
    // afterwards carries "second", replacing "first".
    auto outcome = app.run(database::fail_into(*job, error::Error::msg("second"), *failed, failed_record("second")));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, driver::FailOutcome::removed);
    EXPECT_EQ(app.count("jobs"), 0);
    auto listed = app.run(database::list_failed(*failed));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front(), failed_record("second"));
}

TEST_F(DatabaseQueueTest, FailedJobsAreFoundDeletedAndFlushed) {
    auto failed = *database::failed_table(*app.databases, config::queue::FailedJobsTable{});
    ASSERT_TRUE(app.run(database::record_failed(failed, failed_record("boom"))));
    const job::JobId id = failed_record("").job_id;
    EXPECT_TRUE(*app.run(database::find_failed(failed, id)));
    EXPECT_FALSE(*app.run(database::find_failed(failed, job::new_job_id())));
    EXPECT_FALSE(*app.run(database::delete_failed(failed, job::new_job_id())));
    // The record's failed_at equals the cutoff, and a record stamped at the cutoff is kept. With
    // no cutoff, every record goes.
    EXPECT_EQ(*app.run(database::flush_failed(failed, clock::Instant(std::chrono::seconds(kNow)))), 0u);
    EXPECT_EQ(*app.run(database::flush_failed(failed, std::nullopt)), 1u);
    app.sql("INSERT INTO failed_jobs (job_id, connection, queue, payload, error, failed_at) "
            "VALUES ('not-a-uuid', 'database', 'default', 'p', 'e', '2026-12-17T06:00:00+00:00')");
    auto listed = app.run(database::list_failed(failed));
    // One row whose job_id isn't a UUID makes the whole listing fail with an error naming that ID.
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().to_string(), "the failed job ID `not-a-uuid` isn't a job ID: the ID isn't a UUID");
}

}  // namespace
}  // namespace halvern::queue
