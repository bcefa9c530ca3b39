/*
 * Each test builds a `QueueDir`, which migrates a fresh database in its own scratch directory.
 * Short commands go through `journal` or `fixture` and run to completion. Long-lived workers are
 * started as `Server` processes with the same settings given as a list. Results are read back
 * through `sqlite3` queries and through the counts file, which the fixture's jobs append lines to.
 * `wait_for` polls a query, so a test can act once the workers have reached a given state.
 */
#include "process.hpp"

#include <halvern/testkit/sanitized.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Queue workers as real processes on one SQLite file in WAL mode: the fixture's jobs, worked by
// `queue:work`, killed and interrupted, with the rows read back by `sqlite3`.
namespace {

using namespace e2e;
using namespace std::chrono_literals;

// `counts` is built from `dir.path`, so `dir` must stay declared first; members are initialized in
// declaration order.
struct QueueDir {
    Workdir dir;
    fs::path counts = dir.path / "counts.txt";

    // Every `QueueDir` starts from a freshly migrated database; a failed migration is recorded but
    // doesn't abort construction.
    QueueDir() {
        fs::create_directories(dir.path / "storage/app");
        Outcome migrated = journal("migrate");
        EXPECT_EQ(migrated.exit_code, 0) << migrated.output;
    }

    std::string env() const { return "APP_ENV=local DB_CONNECTION=sqlite CACHE_STORE=database QUEUE_CONNECTION=database"; }
    // Gives the same settings as `env()`, one entry each, plus the counts path and any extra
    // entries, because `Server` takes a list rather than one string.
    std::vector<std::string> env_list(std::vector<std::string> more = {}) const {
        std::vector<std::string> list{"APP_ENV=local", "DB_CONNECTION=sqlite", "CACHE_STORE=database",
                                      "QUEUE_CONNECTION=database", "QUEUE_FIXTURE_COUNTS=" + counts.string()};
        list.insert(list.end(), more.begin(), more.end());
        return list;
    }
    Outcome journal(const std::string& args) const { return run(dir.path, JOURNAL_EXECUTABLE, args, env()); }
    // The counts path is single-quoted inside the environment string, and `more` comes last.
    Outcome fixture(const std::string& args, const std::string& more = "") const {
        return run(dir.path, QUEUE_FIXTURE_EXECUTABLE, args, env() + " QUEUE_FIXTURE_COUNTS='" + counts.string() + "' " + more);
    }
    // Prepends `queue:work`; the worker keeps running until the test stops it or its `Server` is
    // destroyed.
    std::unique_ptr<Server> worker(std::vector<std::string> args, std::vector<std::string> more = {}) const {
        args.insert(args.begin(), "queue:work");
        return std::make_unique<Server>(dir.path, env_list(std::move(more)), QUEUE_FIXTURE_EXECUTABLE, std::move(args));
    }
    // The first column of the rows `query` selects.
    std::vector<std::string> sql(const std::string& query) const {
        // `.timeout 5000` makes `sqlite3` wait up to 5 seconds for a lock held by a worker instead
        // of failing at once. The query is wrapped in double quotes, so it must not contain any.
        Outcome out = run(dir.path, "/usr/bin/sqlite3", "-cmd '.timeout 5000' storage/app/database.sqlite \"" + query + "\"");
        std::vector<std::string> rows;
        std::size_t from = 0;
        // Splits at each newline without keeping an empty last row. For example, "2\n" gives
        // {"2"}, and empty output gives no rows.
        while (from < out.output.size()) {
            std::size_t end = out.output.find('\n', from);
            if (end == std::string::npos) end = out.output.size();
            rows.push_back(out.output.substr(from, end - from));
            from = end + 1;
        }
        return rows;
    }
    std::string one(const std::string& query) const {
        auto rows = sql(query);
        return rows.empty() ? "" : rows.front();
    }
    // If no job has written the file yet, the stream fails to open and the result is empty.
    std::vector<std::string> counted() const {
        std::ifstream in(counts);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Waits up to `limit` for `query` to answer `expected`.
    bool wait_for(const std::string& query, const std::string& expected, std::chrono::seconds limit = 20s) const {
        // Polls every 50 ms against a steady clock, so a change to the wall clock can't stretch or
        // cut the wait.
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (one(query) == expected) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};

TEST(QueueWorker, AJobWhoseWorkerWasKilledIsTakenAgainOrFailedUnrunButNeverLost) {
    QueueDir queue;
    ASSERT_EQ(queue.fixture("jobs:push sleep 1 '' 60000").exit_code, 0);
    ASSERT_EQ(queue.fixture("jobs:push sleeps 1 '' 60000").exit_code, 0);
    // With a concurrency of 2, one worker reserves both jobs at once; the wait below confirms both
    // reservations before the kill.
    auto first = queue.worker({"--concurrency", "2"});
    ASSERT_TRUE(queue.wait_for("SELECT count(*) FROM jobs WHERE reserved_at IS NOT NULL", "2"));
    ::kill(first->pid, SIGKILL);
    EXPECT_EQ(queue.one("SELECT count(*) FROM jobs"), "2");
    // Past the lapse of its reservation, a job is another worker's to take.
    queue.sql("UPDATE jobs SET reserved_at = '2000-01-01 00:00:00'");
    // The `sleep` job had already used its one try, so it is failed without being run. The
    // `sleeps` job runs, and the counts file shows attempt 2.
    Outcome second = queue.fixture("queue:work --stop-when-empty");
    EXPECT_EQ(second.exit_code, 0) << second.output;
    EXPECT_TRUE(has(second, "`t.sleep.v1` has been attempted more than its 1 `tries` allow")) << second.output;
    EXPECT_EQ(queue.one("SELECT count(*) FROM jobs"), "0");
    EXPECT_EQ(queue.sql("SELECT error FROM failed_jobs"),
              (std::vector<std::string>{"`t.sleep.v1` has been attempted more than its 1 `tries` allow"}));
    EXPECT_EQ(queue.counted(), (std::vector<std::string>{"sleeps ran at attempt 2"}));
}

TEST(QueueWorker, FourWorkersRunEachOfManyJobsOnce) {
    QueueDir queue;
    // `kJobs` comes from the testkit's `scaled`; the checks below depend only on that value, not
    // on the literal 2000.
    const int kJobs = halvern::testkit::scaled(2000);
    ASSERT_EQ(queue.fixture("jobs:push count " + std::to_string(kJobs)).exit_code, 0);
    std::vector<std::unique_ptr<Server>> workers;
    for (int index = 0; index < 4; ++index) {
        workers.push_back(queue.worker({"--concurrency", "4", "--stop-when-empty", "--quiet", "--sleep", "0"}));
    }
    // Each worker exits on its own through `--stop-when-empty`. The counts file must then hold
    // `kJobs` lines, all distinct, so no job was skipped or run twice.
    for (auto& worker : workers) EXPECT_EQ(worker->stop(0), 0) << worker->output();
    std::vector<std::string> lines = queue.counted();
    std::set<std::string> distinct(lines.begin(), lines.end());
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kJobs));
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kJobs));
    EXPECT_EQ(queue.one("SELECT count(*) FROM jobs"), "0");
    EXPECT_EQ(queue.one("SELECT count(*) FROM failed_jobs"), "0");
}

TEST(QueueWorker, RenewsTheReservationOfALongJobSoNoOtherWorkerStartsIt) {
    QueueDir queue;
    ASSERT_EQ(queue.fixture("jobs:push sleeps 1 '' 17000").exit_code, 0);
    auto first = queue.worker({});
    ASSERT_TRUE(queue.wait_for("SELECT count(*) FROM jobs WHERE reserved_at IS NOT NULL", "1"));
    const std::string taken = queue.one("SELECT reserved_at FROM jobs");
    // The second worker polls every second, so it would take the job if the first worker's
    // reservation were ever allowed to lapse.
    auto second = queue.worker({"--sleep", "1"});
    std::this_thread::sleep_for(16s);
    // After 16 seconds the reservation time must have moved on while `attempts` is still 1, which
    // shows that the first worker renewed the reservation and no other worker took the job.
    EXPECT_NE(queue.one("SELECT reserved_at FROM jobs"), taken);
    EXPECT_EQ(queue.one("SELECT attempts FROM jobs"), "1");
    EXPECT_TRUE(queue.wait_for("SELECT count(*) FROM jobs", "0"));
    EXPECT_EQ(first->stop(), 0);
    EXPECT_EQ(second->stop(), 0);
    EXPECT_EQ(queue.counted(), (std::vector<std::string>{"sleeps ran at attempt 1"}));
}

TEST(QueueWorker, StopsOnAnInterruptOrTerminateOnceItsRunningJobsFinish) {
    QueueDir queue;
    // Both signals share one database; each pass pushes three new jobs and drains them before the
    // next pass starts.
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ASSERT_EQ(queue.fixture("jobs:push sleep 3 '' 1500").exit_code, 0);
        auto worker = queue.worker({"--concurrency", "3"});
        // All three jobs must be reserved, so they are all running when the signal arrives.
        ASSERT_TRUE(queue.wait_for("SELECT count(*) FROM jobs WHERE reserved_at IS NOT NULL", "3"));
        // `stop(signal)` delivers that signal and returns the exit code, which must be 0 after the
        // running jobs finish.
        EXPECT_EQ(worker->stop(signal), 0);
        const std::string output = worker->output();
        EXPECT_NE(output.find("Waiting for 3 running jobs to finish."), std::string::npos) << output;
        std::size_t lines = 0;
        // Counts the occurrences of "t.sleep.v1  ", searching again from one past each match;
        // three running jobs must give three completion lines.
        for (std::size_t at = output.find("t.sleep.v1  "); at != std::string::npos; at = output.find("t.sleep.v1  ", at + 1)) ++lines;
        EXPECT_EQ(lines, 3u) << output;
        EXPECT_EQ(queue.one("SELECT count(*) FROM jobs"), "0");
    }
}

TEST(QueueWorker, APanicFailsTheAttemptOrIsReportedAndTheWorkerGoesOn) {
    struct Case {
        const char* where;
        const char* more;
        std::vector<std::string> lines;  // in the worker's output
        const char* failed;              // the failed-jobs row's error, or ""
    };
    const std::vector<Case> cases = {
        {"decode", "", {"t.panic.v1 retrying", "the decoding panicked", "t.panic.v1 failed"}, "the decoding panicked"},
        {"handler", "", {"t.panic.v1 retrying", "the handler panicked", "t.panic.v1 failed"}, "the handler panicked"},
        {"ok", "QUEUE_FIXTURE_LAYER=panic", {"t.panic.v1 retrying", "the middleware panicked", "t.panic.v1 failed"},
         "the middleware panicked"},
        {"failed", "", {"t.panic.v1 failed", "the failed hook panicked"}, "failing on purpose"},
        {"listener", "QUEUE_FIXTURE_LISTENER=1", {"the listener panicked", "t.panic.v1  "}, ""},
    };
    // One database for every case (a migration per case would cost the budget under the
    // sanitizers); each case starts from empty tables.
    QueueDir queue;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // The tables are emptied first, so `one` below reads only the failed row of this case.
        queue.sql("DELETE FROM jobs; DELETE FROM failed_jobs;");
        ASSERT_EQ(queue.fixture(std::string("jobs:push panic 1 ") + c.where).exit_code, 0);
        ASSERT_EQ(queue.fixture("jobs:push count 1").exit_code, 0);
        Outcome worked = queue.fixture("queue:work --stop-when-empty", c.more);
        EXPECT_EQ(worked.exit_code, 0) << worked.output;
        // The `listener` case expects an empty `failed`; since `find("")` returns 0, its last
        // check passes whatever the error column holds.
        for (const std::string& line : c.lines) EXPECT_TRUE(has(worked, line)) << line << " in\n" << worked.output;
        // A retried attempt comes before the last one.
        if (has(worked, "retrying")) {
            // The "retrying" line must come before the final failure line.
            EXPECT_LT(worked.output.find("retrying"), worked.output.find("t.panic.v1 failed"));
        }
        // The `count` job pushed after the panicking one still runs, which shows that the worker
        // went on.
        EXPECT_TRUE(has(worked, "t.count.v1  ")) << worked.output;
        const std::string error = queue.one("SELECT error FROM failed_jobs");
        EXPECT_NE(error.find(c.failed), std::string::npos) << error;
        EXPECT_EQ(queue.one("SELECT count(*) FROM jobs"), "0");
    }
}

TEST(QueueWorker, CutsAJobAndItsFailedHookAtTheTimeout) {
    QueueDir queue;
    ASSERT_EQ(queue.fixture("jobs:push slow 1 '' 2000").exit_code, 0);
    Outcome worked = queue.fixture("queue:work --stop-when-empty");
    EXPECT_EQ(worked.exit_code, 0) << worked.output;
    const std::size_t retried = worked.output.find("t.slow.v1 retrying");
    EXPECT_NE(retried, std::string::npos) << worked.output;
    // Both searches start at the retry line, so the timeout error and the final failure must
    // follow it.
    EXPECT_NE(worked.output.find("the job ran longer than its timeout of 1s", retried), std::string::npos) << worked.output;
    EXPECT_NE(worked.output.find("t.slow.v1 failed", retried), std::string::npos) << worked.output;
    EXPECT_EQ(queue.one("SELECT error FROM failed_jobs"), "the job ran longer than its timeout of 1s");
    // The failed hook would have written to the counts file, so an empty file shows it was stopped
    // before finishing.
    EXPECT_TRUE(queue.counted().empty());  // the failed hook was cut off before it finished
}

TEST(QueueWorker, AChainRunsItsCatchOnceWhenItsSecondJobFails) {
    QueueDir queue;
    ASSERT_EQ(queue.fixture("jobs:chain").exit_code, 0);
    Outcome worked = queue.fixture("queue:work --stop-when-empty");
    EXPECT_EQ(worked.exit_code, 0) << worked.output;
    // The chain's first job writes "ran ok", the second one fails, and the catch writes once with
    // that failure's message. Exactly one failed-jobs row remains.
    EXPECT_EQ(queue.counted(), (std::vector<std::string>{"ran ok", "caught: failing on purpose"}));
    EXPECT_EQ(queue.one("SELECT count(*) FROM jobs"), "0");
    EXPECT_EQ(queue.one("SELECT count(*) FROM failed_jobs"), "1");
}

TEST(QueueWorker, RunsABurstOfDebouncedDispatchesOnce) {
    QueueDir queue;
    ASSERT_EQ(queue.fixture("jobs:debounce 50").exit_code, 0);
    EXPECT_EQ(queue.one("SELECT count(*) FROM jobs"), "50");
    // Run at once, the worker finds no job available yet and writes nothing.
    Outcome early = queue.fixture("queue:work --stop-when-empty");
    EXPECT_EQ(early.exit_code, 0);
    EXPECT_TRUE(queue.counted().empty());  // every dispatch waits out the window
    // The comparison is textual, so it relies on `available_at` being stored in this same
    // timestamp format.
    ASSERT_TRUE(queue.wait_for("SELECT count(*) FROM jobs WHERE available_at <= strftime('%Y-%m-%dT%H:%M:%f', 'now')", "50",
                               15s));
    Outcome worked = queue.fixture("queue:work --stop-when-empty");
    EXPECT_EQ(worked.exit_code, 0) << worked.output;
    // All 50 rows become available, but only one writes "debounced" and every row is removed.
    EXPECT_EQ(queue.counted(), (std::vector<std::string>{"debounced"}));
    EXPECT_EQ(queue.one("SELECT count(*) FROM jobs"), "0");
    // With the cache unreachable, a dispatch fails with the cache's error and stores nothing.
    queue.sql("DROP TABLE cache");
    Outcome refused = queue.fixture("jobs:debounce 1");
    EXPECT_EQ(refused.exit_code, 1) << refused.output;
    EXPECT_TRUE(has(refused, "cache")) << refused.output;
    EXPECT_EQ(queue.one("SELECT count(*) FROM jobs"), "0");
}

}  // namespace
