/*
 * Runs the journal executable as a child process and checks what an operator sees. A misconfigured
 * queue setting must make any command exit with 1 and print the problem. Each queue command on a
 * migrated SQLite database must print a fixed line. A failed job written straight into the
 * database with the `sqlite3` shell must be retried by its ID and then drained by a worker.
 */
#include "process.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace e2e;

// Each case sets one bad variable, and `list` must fail with the problem after a fixed prefix. The
// last check shows that a schema-qualified name such as `app.jobs` is accepted.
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
    // `migrate` needs this directory to create `storage/app/database.sqlite`, the file that the
    // `sqlite3` calls below open.
    fs::create_directories(dir.path / "storage/app");
    const std::string env = "APP_ENV=local DB_CONNECTION=sqlite CACHE_STORE=database QUEUE_CONNECTION=database";
    auto journal = [&](const std::string& args) { return run(dir.path, JOURNAL_EXECUTABLE, args, env); };
    // Every case below needs the migrated tables, so a failed migration stops the test here.
    ASSERT_EQ(journal("migrate").exit_code, 0);
    struct Case {
        std::string args;
        int exit_code;
        std::string line;
    };
    // The cases run in order on one database, so the second `queue:continue default` expects
    // "isn't paused": the case before it has already resumed that queue. Repeated `--queue`
    // options are listed in order, each prefixed with the connection name.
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
    // The temporary stream is flushed and closed at the end of this statement, before `sqlite3`
    // reads the file through the shell redirect.
    std::ofstream(dir.path / "insert.sql") << "INSERT INTO failed_jobs (job_id, connection, queue, payload, error, failed_at) "
                                              "VALUES ('" << id << "', 'database', 'default', '" << payload
                                           << "', 'boom', '2026-01-01 00:00:00');\n";
    Outcome inserted = run(dir.path, "/usr/bin/sqlite3", "storage/app/database.sqlite < insert.sql");
    ASSERT_EQ(inserted.exit_code, 0) << inserted.output;
    // The ID is given without hyphens, but the expected message shows it in its hyphenated form.
    Outcome retried = journal("queue:retry 0190a8c23f4e7abc8def0123456789ab");
    EXPECT_EQ(retried.exit_code, 0) << retried.output;
    EXPECT_TRUE(has(retried, "Failed job `" + id + "` retried.\n")) << retried.output;
    // `--stop-when-empty` makes the worker exit once no job is left, so `run` returns; the
    // broadcast's display name `Tick` must appear in its output.
    Outcome worked = journal("queue:work --stop-when-empty");
    EXPECT_EQ(worked.exit_code, 0) << worked.output;
    EXPECT_TRUE(has(worked, "Tick  ")) << worked.output;
    Outcome left = run(dir.path, "/usr/bin/sqlite3", "storage/app/database.sqlite 'SELECT count(*) FROM jobs'");
    EXPECT_EQ(left.output, "0\n");
}

}  // namespace
