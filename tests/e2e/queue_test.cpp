#include "process.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace e2e;

TEST(JournalQueue, AnInvalidQueueSettingStopsTheBuild) {
    Workdir dir;
    struct Case {
        std::string env;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"QUEUE_CONNECTION=nope", "the default queue connection `nope` isn't defined"},
        {"DB_QUEUE_TABLE=my-jobs",
         "queue connection `database` uses the table `my-jobs`, which must be letters, digits and underscores, "
         "optionally schema-qualified"},
        {"DB_QUEUE_FAILED_TABLE=a.b.c",
         "failed jobs use the table `a.b.c`, which must be letters, digits and underscores, optionally schema-qualified"},
    };
    for (const Case& c : cases) {
        Outcome listed = run(dir.path, JOURNAL_EXECUTABLE, "list", c.env);
        EXPECT_EQ(listed.exit_code, 1) << c.env;
        EXPECT_TRUE(has(listed, "the application's queue is invalid: " + c.problem + "\n")) << listed.output;
    }
    EXPECT_EQ(run(dir.path, JOURNAL_EXECUTABLE, "list", "DB_QUEUE_TABLE=app.jobs").exit_code, 0);
}

// What an operator sees of the queue's commands on the journal's own database.
TEST(JournalQueue, TheQueueCommandsSayWhatTheyDid) {
    Workdir dir;
    fs::create_directories(dir.path / "storage/app");
    const std::string env = "APP_ENV=local DB_CONNECTION=sqlite CACHE_STORE=database QUEUE_CONNECTION=database";
    auto journal = [&](const std::string& args) { return run(dir.path, JOURNAL_EXECUTABLE, args, env); };
    ASSERT_EQ(journal("migrate").exit_code, 0);
    struct Case {
        std::string args;
        int exit_code;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"queue:work --max-jobs 0 --queue high,default --queue low", 0,
         "Processing jobs from `database:high`, `database:default`, `database:low`. Press Ctrl+C to stop.\n"},
        {"queue:work redis", 1, "failed to create queue connection `redis`: the `redis` queue driver needs the `redis` feature\n"},
        {"queue:restart", 0, "Restart signal sent.\n"},
        {"queue:pause default", 0, "Queue `database:default` paused.\n"},
        {"queue:continue default", 0, "Queue `database:default` resumed.\n"},
        {"queue:continue default", 0, "Queue `database:default` isn't paused.\n"},
        {"queue:clear", 0, "No jobs found on `database:default`.\n"},
        {"queue:failed", 0, "No failed jobs found.\n"},
        {"queue:forget nope", 1, "no failed job has the ID `nope`\n"},
    };
    for (const Case& c : cases) {
        Outcome ran = journal(c.args);
        EXPECT_EQ(ran.exit_code, c.exit_code) << c.args << "\n" << ran.output;
        EXPECT_TRUE(has(ran, c.line)) << c.args << "\n" << ran.output;
    }
    // A failed broadcast put back by its ID without hyphens, then run by a worker.
    const std::string id = "0190a8c2-3f4e-7abc-8def-0123456789ab";
    const std::string payload = R"({"version":1,"id":")" + id +
                                R"(","job":"halvern.broadcast.deliver.v1","display_name":"Tick","data":{"connection":"discard",)"
                                R"("message":{"name":"e","channels":["a"],"data":"{}","socket":null}},"dispatched_at":0})";
    std::ofstream(dir.path / "insert.sql") << "INSERT INTO failed_jobs (job_id, connection, queue, payload, error, failed_at) "
                                              "VALUES ('" << id << "', 'database', 'default', '" << payload
                                           << "', 'boom', '2026-01-01 00:00:00');\n";
    Outcome inserted = run(dir.path, "/usr/bin/sqlite3", "storage/app/database.sqlite < insert.sql");
    ASSERT_EQ(inserted.exit_code, 0) << inserted.output;
    Outcome retried = journal("queue:retry 0190a8c23f4e7abc8def0123456789ab");
    EXPECT_EQ(retried.exit_code, 0) << retried.output;
    EXPECT_TRUE(has(retried, "Failed job `" + id + "` retried.\n")) << retried.output;
    Outcome worked = journal("queue:work --stop-when-empty");
    EXPECT_EQ(worked.exit_code, 0) << worked.output;
    EXPECT_TRUE(has(worked, "Tick  ")) << worked.output;
    Outcome left = run(dir.path, "/usr/bin/sqlite3", "storage/app/database.sqlite 'SELECT count(*) FROM jobs'");
    EXPECT_EQ(left.output, "0\n");
}

// What an operator sees of the batch commands, and of workers meeting batch members, on rows put
// in with sqlite3 after `migrate`.
TEST(JournalQueue, TheBatchCommandsSayWhatTheyDid) {
    Workdir dir;
    fs::create_directories(dir.path / "storage/app");
    const std::string env = "APP_ENV=local DB_CONNECTION=sqlite CACHE_STORE=database QUEUE_CONNECTION=database";
    auto journal = [&](const std::string& args) { return run(dir.path, JOURNAL_EXECUTABLE, args, env); };
    auto sql = [&](const std::string& text) {
        std::ofstream(dir.path / "batch.sql") << text << "\n";
        return run(dir.path, "/usr/bin/sqlite3", "storage/app/database.sqlite < batch.sql");
    };
    ASSERT_EQ(journal("migrate").exit_code, 0);
    EXPECT_TRUE(has(journal("queue:prune-batches"), "No finished batches found.\n"));

    const std::string old = "2000-01-01T00:00:00+00:00";
    auto id = [](char batch, int member = 0) { return fmt::format("0190a8c2-3f4e-7abc-8def-{}{:011}", batch, member); };
    auto tick = [&](const std::string& member, const std::string& batch, const std::string& data, const std::string& chain) {
        return R"({"version":1,"id":")" + member + R"(","job":"halvern.broadcast.deliver.v1","display_name":"Tick","data":)" + data +
               R"(,"dispatched_at":0)" + chain + R"(,"batch":")" + batch + R"("})";
    };
    const std::string delivery = R"({"connection":"discard","message":{"name":"e","channels":["a"],"data":"{}","socket":null}})";
    std::string rows;
    // Each batch: its ID, options, cancelled, and members with their statuses.
    auto batch = [&](const std::string& batch_id, const std::string& options, bool cancelled,
                     const std::vector<std::pair<std::string, std::string>>& members) {
        int pending = 0;
        int failed = 0;
        for (const auto& [member, status] : members) {
            pending += status == "pending" || status == "failed";
            failed += status == "failed";
            rows += fmt::format("INSERT INTO job_batch_jobs (batch_id, job_id, status) VALUES ('{}', '{}', '{}');\n", batch_id,
                                member, status);
        }
        rows += fmt::format("INSERT INTO job_batches (id, name, total_jobs, pending_jobs, failed_jobs, options, created_at, "
                            "cancelled_at, finished_at) VALUES ('{}', NULL, {}, {}, {}, '{}', '{}', {}, NULL);\n",
                            batch_id, members.size(), pending, failed, options, old, cancelled ? "'" + old + "'" : "NULL");
    };
    auto failed_row = [&](const std::string& member, const std::string& batch_id) {
        rows += fmt::format("INSERT INTO failed_jobs (job_id, connection, queue, payload, error, failed_at) VALUES ('{}', "
                            "'database', 'default', '{}', 'boom', '{}');\n",
                            member, tick(member, batch_id, delivery, ""), old);
    };
    auto queued = [&](const std::string& payload) {
        rows += fmt::format("INSERT INTO jobs (queue, payload, attempts, available_at, created_at) VALUES ('default', '{}', 0, "
                            "'{}', '{}');\n",
                            payload, old, old);
    };
    const std::string allowed = id('a');
    batch(allowed, R"({"allow_failures":true})", false,
          {{id('a', 1), "failed"}, {id('a', 2), "failed"}, {id('a', 3), "failed"}, {id('a', 4), "succeeded"}});
    failed_row(id('a', 1), allowed);
    failed_row(id('a', 2), allowed);
    const std::string cancelled = id('c');
    batch(cancelled, "{}", true, {{id('c', 1), "failed"}});
    failed_row(id('c', 1), cancelled);
    const std::string clean = id('e');
    batch(clean, "{}", false, {{id('e', 1), "succeeded"}});
    const std::string invalid = id('f');
    batch(invalid, "{}", false, {{"nope", "failed"}});
    // Queued members: the last one of a cancelled batch, and an undecodable one with its chain's next link.
    const std::string stopped = id('d');
    batch(stopped, "{}", true, {{id('d', 1), "pending"}});
    queued(tick(id('d', 1), stopped, delivery, ""));
    const std::string broken = id('b');
    batch(broken, "{}", false, {{id('b', 1), "pending"}, {id('b', 2), "pending"}});
    queued(tick(id('b', 1), broken, "5",
                R"(,"chain":{"jobs":[{"id":")" + id('b', 2) + R"(","job":"halvern.broadcast.deliver.v1","data":)" + delivery + "}]}"));
    Outcome inserted = sql(rows);
    ASSERT_EQ(inserted.exit_code, 0) << inserted.output;

    Outcome unknown = journal("queue:retry-batch not-a-uuid " + id('9'));
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_TRUE(has(unknown, "no batch has the ID `not-a-uuid`\n")) << unknown.output;
    EXPECT_TRUE(has(unknown, "no batch has the ID `" + id('9') + "`\n")) << unknown.output;
    Outcome refused = journal("queue:retry-batch " + cancelled);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_TRUE(has(refused, "batch `" + cancelled + "` was cancelled, so its failed jobs can't be retried\n")) << refused.output;
    Outcome none = journal("queue:retry-batch " + clean);
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_TRUE(has(none, "Batch `" + clean + "` has no failed jobs.\n")) << none.output;
    Outcome retried = journal("queue:retry-batch " + allowed);
    EXPECT_EQ(retried.exit_code, 1);
    EXPECT_TRUE(has(retried, "no failed job has the ID `" + id('a', 3) + "`\n")) << retried.output;
    EXPECT_TRUE(has(retried, "2 failed jobs of batch `" + allowed + "` retried.\n")) << retried.output;
    Outcome bad = journal("queue:retry-batch " + invalid);
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_TRUE(has(bad, "the batch `" + invalid + "` has an invalid job ID `nope`: the ID isn't a UUID")) << bad.output;
    auto one = [&](const std::string& query) {
        Outcome out = run(dir.path, "/usr/bin/sqlite3", "storage/app/database.sqlite \"" + query + "\"");
        return out.output;
    };
    EXPECT_EQ(one("SELECT job_id FROM failed_jobs ORDER BY job_id"), id('c', 1) + "\n");
    EXPECT_EQ(one("SELECT count(*) FROM jobs WHERE payload ->> '$.batch' = '" + allowed + "'"), "2\n");

    Outcome worked = journal("queue:work --stop-when-empty");
    EXPECT_EQ(worked.exit_code, 0) << worked.output;
    EXPECT_TRUE(has(worked, "Tick deleted  ")) << worked.output;
    auto books = [&](const std::string& batch_id) {
        return one("SELECT pending_jobs || ' ' || failed_jobs || ' ' || (cancelled_at IS NOT NULL) || (finished_at IS NOT NULL) "
                   "FROM job_batches WHERE id = '" + batch_id + "'");
    };
    EXPECT_EQ(books(allowed), "1 1 01\n");
    EXPECT_EQ(one("SELECT status FROM job_batch_jobs WHERE job_id = '" + id('a', 1) + "'"), "succeeded\n");
    EXPECT_EQ(books(stopped), "0 0 11\n");
    EXPECT_EQ(one("SELECT status FROM job_batch_jobs WHERE batch_id = '" + stopped + "'"), "skipped\n");
    EXPECT_EQ(books(broken), "1 1 11\n");
    EXPECT_EQ(one("SELECT group_concat(status, ' ') FROM job_batch_jobs WHERE batch_id = '" + broken + "' ORDER BY job_id"),
              "failed skipped\n");

    Outcome many = sql(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 450) "
        "INSERT INTO job_batches (id, name, total_jobs, pending_jobs, failed_jobs, options, created_at, cancelled_at, finished_at) "
        "SELECT printf('0190a8c2-3f4e-7abc-8def-7%011d', i), NULL, 1, 0, 0, '{}', '" + old + "', NULL, '" + old + "' FROM n;\n"
        "INSERT INTO job_batch_jobs (batch_id, job_id, status) SELECT id, id, 'succeeded' FROM job_batches WHERE id LIKE '%-8def-7%';\n"
        "INSERT INTO job_batches (id, name, total_jobs, pending_jobs, failed_jobs, options, created_at, cancelled_at, finished_at) "
        "VALUES ('" + id('8') + "', NULL, 0, 0, 0, '{}', '" + old + "', NULL, strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-1 hour'));");
    ASSERT_EQ(many.exit_code, 0) << many.output;
    Outcome pruned = journal("queue:prune-batches");
    EXPECT_EQ(pruned.exit_code, 0);
    EXPECT_TRUE(has(pruned, "450 finished batches deleted.\n")) << pruned.output;
    EXPECT_EQ(one("SELECT count(*) FROM job_batch_jobs WHERE batch_id LIKE '%-8def-7%'"), "0\n");
    EXPECT_EQ(one("SELECT count(*) FROM job_batches WHERE id = '" + id('8') + "'"), "1\n");
    Outcome kinds = journal("queue:prune-batches --unfinished 48 --cancelled 12");
    EXPECT_EQ(kinds.exit_code, 0);
    const std::size_t finished_at = kinds.output.find("No finished batches found.");
    const std::size_t unfinished_at = kinds.output.find("3 unfinished batches deleted.");
    const std::size_t cancelled_at = kinds.output.find("2 cancelled batches deleted.");
    EXPECT_TRUE(finished_at < unfinished_at && unfinished_at < cancelled_at && cancelled_at != std::string::npos) << kinds.output;
    Outcome typo = journal("queue:prune-batches --hours x");
    EXPECT_NE(typo.exit_code, 0);
    EXPECT_TRUE(has(typo, "invalid value `x` for `--hours`")) << typo.output;
}

}  // namespace
