/*
 * Runs the journal's workflow console commands, queue worker and server as separate processes
 * against a migrated SQLite database, writing runs and their steps, attributes, waits and jobs
 * with the sqlite3 tool and reading them back the same way. The tests cover empty listings and
 * argument errors, listing and showing runs as JSON and tables and by several ID spellings, retry,
 * cancel, recover and prune, and a worker meeting a run of an undeclared workflow under a held and
 * then a lapsed lease. The last test posts a signed resume with curl and checks that the resume is
 * stored and the run's advance queued. Each test builds its own WorkflowProject, so no rows carry
 * over between tests.
 */
#include "process.hpp"

#include <halvern/crypt/hmac.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace e2e;

// The journal's SQLite database, migrated, whose workflow tables the first workflow command makes;
// runs are written into them with sqlite3, as another process would.
struct WorkflowProject {
    // A fresh working directory per project; every command and sqlite3 call runs inside it, so the
    // relative database path resolves under it.
    Workdir dir;
    WorkflowProject() {
        // The database file lives at storage/app/database.sqlite, so its directory is made before
        // migrate runs.
        fs::create_directories(dir.path / "storage/app");
        Outcome migrated = journal("migrate");
        EXPECT_EQ(migrated.exit_code, 0) << migrated.output;
        // Runs right after migrate so the tables exist before any test inserts rows through sql().
        Outcome listed = journal("workflow:list");
        EXPECT_EQ(listed.exit_code, 0) << listed.output;
    }
    // Standard input is never a terminal here, so confirmations take their default answer.
    Outcome journal(const std::string& args) const {
        // Every command sees the local environment, the SQLite connection and the database queue,
        // so queued jobs land in the jobs table the tests query.
        return run(dir.path, JOURNAL_EXECUTABLE, args + " < /dev/null",
                   "APP_ENV=local DB_CONNECTION=sqlite QUEUE_CONNECTION=database");
    }
    // The statements go through a file fed to sqlite3's standard input, and its standard output is
    // returned: one line per row with columns joined by '|', e.g. "1|1\n" for two columns, and an
    // empty string for inserts.
    std::string sql(const std::string& statements) const {
        std::ofstream(dir.path / "statements.sql") << statements << "\n";
        return run(dir.path, "/usr/bin/sqlite3", "storage/app/database.sqlite < statements.sql").output;
    }
    // A run row: its status, purge flag and times (the layer's text form).
    void insert_run(const std::string& id, const std::string& status, const std::string& extra_columns = "",
                    const std::string& extra_values = "") const {
        // Only the three ended statuses get a finished time; every other status stores null.
        const bool finished = status == "completed" || status == "failed" || status == "cancelled";
        // Every row shares workflow app::orders, input {"n":1}, the default queue of the database
        // connection and fixed creation and wake times. extra_columns and extra_values are spliced
        // after purge_data and its 0, so each must start with a comma, e.g. ", error" and ",
        // 'boom'"; doubled braces are literal braces in fmt.
        sql(fmt::format("insert into workflow_runs (id, workflow, input, context, connection, queue, status, wake_at, "
                        "created_at, finished_at, purge_data{}) values ('{}', 'app::orders', '{{\"n\":1}}', '{{}}', "
                        "'database', 'default', '{}', '2026-01-02T03:05:00+00:00', '2026-01-02T03:04:06+00:00', {}, 0{})",
                        extra_columns, id, status, finished ? "'2026-01-02T03:04:07+00:00'" : "null", extra_values));
    }
};

// n is zero-padded to the twelve digits of the last group, e.g. run_id(9) ends in -000000000009;
// an ID that is never inserted stands for an unknown run.
std::string run_id(int n) { return fmt::format("0190a8c2-3f4e-7abc-8def-{:012}", n); }

// Each case runs against an empty database and checks an exit code and one output line: 0 when
// there is nothing to do, 1 for an unknown run, 2 for rejected arguments.
TEST(JournalWorkflow, SaysWhenThereIsNothingToWorkOnAndRefusesBadArguments) {
    WorkflowProject project;
    struct Case {
        std::string args;
        int exit_code;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"workflow:list", 0, "No workflow runs found."},
        {"workflow:recover", 0, "No overdue workflow runs found."},
        {"workflow:prune", 0, "No finished workflow runs found."},
        {"workflow:show xyz", 1, "no workflow run has the ID `xyz`"},
        {"workflow:list --status Running", 2, "expected pending, running, waiting, completed, failed, or cancelled"},
        {"workflow:list --attribute tenant", 2, "expected `name=value`"},
        {"workflow:cancel", 2,
         "give the IDs of the runs to cancel, or select them with `--status`, `--name`, or `--attribute`"},
        {"workflow:cancel --limit 5", 2,
         "give the IDs of the runs to cancel, or select them with `--status`, `--name`, or `--attribute`"},
        {"workflow:cancel --status completed", 2, "a run that has completed, failed, or been cancelled can't be cancelled"},
        {"workflow:cancel " + run_id(1) + " --name app::orders", 2,
         "give either the IDs of the runs to cancel or filters, not both"},
        {"workflow:cancel --status pending", 0, "No unfinished workflow runs found."},
        {"workflow:retry", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome ran = project.journal(c.args);
        EXPECT_EQ(ran.exit_code, c.exit_code) << ran.output;
        EXPECT_TRUE(has(ran, c.line)) << ran.output;
    }
    // With --json, an empty listing is an empty array on one line, not the sentence a table
    // listing prints.
    EXPECT_EQ(project.journal("workflow:list --json").output, "[]\n");
    // The command list shows each workflow command with its description, padded into columns.
    Outcome listed = project.journal("list");
    EXPECT_TRUE(has(listed, "workflow:list         List workflow runs, newest first")) << listed.output;
    EXPECT_TRUE(has(listed, "workflow:prune        Delete old workflow runs")) << listed.output;
}

TEST(JournalWorkflow, ListsAndShowsRunsInEveryIdForm) {
    WorkflowProject project;
    project.insert_run(run_id(1), "waiting");
    // Run 2 is cancelled with an error value, which workflow:show prints as its reason.
    project.insert_run(run_id(2), "cancelled", ", error", ", 'not wanted'");
    // Run 2's data is marked purged and its input nulled; run 1 gets a tenant attribute and a
    // failed step with two tries that took 2.5 seconds, shown as 2.50s.
    project.sql("update workflow_runs set purge_data = 1, input = 'null' where id = '" + run_id(2) + "';"
                "insert into workflow_attributes (run_id, name, value) values ('" + run_id(1) + "', 'tenant', 'a');"
                "insert into workflow_steps (run_id, kind, name, status, tries, error, started_at, finished_at) values ('" +
                run_id(1) + "', 'step', 'charge', 'failed', 2, 'card declined', '2026-01-02T03:04:06+00:00', "
                "'2026-01-02T03:04:08.5+00:00')");
    Outcome json = project.journal("workflow:list --json");
    // Both rows share a creation time, yet run 2 is listed first; stored +00:00 offsets print as
    // Z, and the ended run has no wake time even though its row holds one.
    EXPECT_EQ(json.output,
              "[{\"id\":\"" + run_id(2) + "\",\"workflow\":\"app::orders\",\"status\":\"cancelled\",\"attributes\":{},"
              "\"wake_at\":null,\"created_at\":\"2026-01-02T03:04:06Z\",\"finished_at\":\"2026-01-02T03:04:07Z\"},"
              "{\"id\":\"" + run_id(1) + "\",\"workflow\":\"app::orders\",\"status\":\"waiting\",\"attributes\":"
              "{\"tenant\":\"a\"},\"wake_at\":\"2026-01-02T03:05:00Z\",\"created_at\":\"2026-01-02T03:04:06Z\","
              "\"finished_at\":null}]\n");
    // +1 is taken as a limit of one and keeps only the first listed run, while a negative limit is
    // refused with exit code 2.
    Outcome newest = project.journal("workflow:list --json --limit +1");
    EXPECT_TRUE(has(newest, run_id(2)) && !has(newest, run_id(1))) << newest.output;
    EXPECT_EQ(project.journal("workflow:list --limit -1").exit_code, 2);
    // Filtering on tenant=a drops run 2, which has no attributes; the table shows the workflow
    // without its app:: prefix and times without an offset.
    Outcome table = project.journal("workflow:list --attribute tenant=a");
    EXPECT_TRUE(has(table, "ID                                    Workflow  Status   Started at")) << table.output;
    EXPECT_TRUE(has(table, run_id(1) + "  orders    waiting  2026-01-02 03:04:06")) << table.output;
    EXPECT_FALSE(has(table, run_id(2))) << table.output;

    Outcome shown = project.journal("workflow:show " + run_id(1));
    EXPECT_EQ(shown.exit_code, 0) << shown.output;
    for (const std::string& line : {"Run       " + run_id(1) + "\n", std::string("Workflow  orders\n"),
                                    std::string("Queue     database:default\n"), std::string("Input     {\"n\":1}\n"),
                                    std::string("Attribute tenant=a\n"), std::string("Wakes     2026-01-02 03:05:00\n"),
                                    std::string("step  charge  failed  2      2.50s  card declined")}) {
        EXPECT_TRUE(has(shown, line)) << line << "\n" << shown.output;
    }
    // A purged run's input is hidden, its error value appears as Reason, and no Wakes line is
    // printed even though its row has a wake time.
    Outcome cancelled = project.journal("workflow:show " + run_id(2));
    EXPECT_TRUE(has(cancelled, "Input     <data deleted>\n")) << cancelled.output;
    EXPECT_TRUE(has(cancelled, "Reason    not wanted\n")) << cancelled.output;
    EXPECT_FALSE(has(cancelled, "Wakes")) << cancelled.output;

    // The same ID without dashes, in upper case, in braces (quoted for the shell) and as a URN
    // must each give JSON identical to the plain form's.
    const std::string hex = "0190a8c23f4e7abc8def000000000001";
    const std::string upper = "0190A8C2-3F4E-7ABC-8DEF-000000000001";
    const std::string json_one = project.journal("workflow:show --json " + run_id(1)).output;
    EXPECT_TRUE(json_one.starts_with("{\"id\":\"" + run_id(1) + "\",\"workflow\":\"app::orders\",\"status\":\"waiting\","
                                     "\"output\":null,\"error\":null,"))
        << json_one;
    for (const std::string& form : {hex, upper, "'{" + run_id(1) + "}'", "urn:uuid:" + run_id(1)}) {
        SCOPED_TRACE(form);
        EXPECT_EQ(project.journal("workflow:show --json " + form).output, json_one);
    }

    // A single row with a status outside the known set makes the whole listing fail with exit code
    // 1, naming the run and the status.
    project.sql("update workflow_runs set status = 'paused' where id = '" + run_id(1) + "'");
    Outcome paused = project.journal("workflow:list");
    EXPECT_EQ(paused.exit_code, 1);
    EXPECT_TRUE(has(paused, "the workflow run `" + run_id(1) + "` has an invalid status `paused`")) << paused.output;
}

TEST(JournalWorkflow, RetriesCancelsWakesAndPrunesRuns) {
    WorkflowProject project;
    project.insert_run(run_id(1), "completed");
    project.insert_run(run_id(2), "failed", ", error", ", 'boom'");
    project.insert_run(run_id(3), "pending");
    // One call retries a completed and a failed run: the completed one errors, so the exit code is
    // 1, while the failed one is still retried and queues one advance job naming it.
    Outcome retried = project.journal("workflow:retry " + run_id(1) + " " + run_id(2));
    EXPECT_EQ(retried.exit_code, 1);
    EXPECT_TRUE(has(retried, "workflow run `" + run_id(1) + "` hasn't failed, or its data was deleted")) << retried.output;
    EXPECT_TRUE(has(retried, "Workflow run `" + run_id(2) + "` retried.")) << retried.output;
    const std::string job = project.sql("select payload from jobs");
    EXPECT_TRUE(job.find("\"job\":\"halvern.workflow.advance.v1\"") != std::string::npos) << job;
    EXPECT_TRUE(job.find("\"display_name\":\"workflow orders\"") != std::string::npos) << job;
    EXPECT_TRUE(job.find("\"data\":{\"run_id\":\"" + run_id(2) + "\"}") != std::string::npos) << job;

    // With standard input at /dev/null the confirmation takes its default, which cancels the
    // command with exit code 1.
    Outcome asked = project.journal("workflow:cancel --status pending");
    EXPECT_EQ(asked.exit_code, 1);
    EXPECT_TRUE(has(asked, "Command cancelled.")) << asked.output;
    // The same ID given twice: the first cancels the run and the second finds it already ended,
    // which makes the exit code 1.
    Outcome cancelled = project.journal("workflow:cancel " + run_id(3) + " " + run_id(3));
    EXPECT_EQ(cancelled.exit_code, 1);
    EXPECT_TRUE(has(cancelled, "Workflow run `" + run_id(3) + "` cancelled.")) << cancelled.output;
    EXPECT_TRUE(has(cancelled, "workflow run `" + run_id(3) + "` has already ended")) << cancelled.output;
    // A malformed ID and a well-formed unknown one are both reported as not found.
    Outcome unknown = project.journal("workflow:cancel nope " + run_id(9));
    EXPECT_TRUE(has(unknown, "no workflow run has the ID `nope`")) << unknown.output;
    EXPECT_TRUE(has(unknown, "no workflow run has the ID `" + run_id(9) + "`")) << unknown.output;

    // With the earlier jobs cleared, the number of runs recover reports woken must match the jobs
    // it queues.
    project.sql("delete from jobs");
    project.insert_run(run_id(4), "pending");
    project.insert_run(run_id(5), "waiting");
    Outcome woken = project.journal("workflow:recover");
    EXPECT_EQ(woken.exit_code, 0);
    EXPECT_TRUE(has(woken, "3 workflow runs woken.")) << woken.output;
    EXPECT_EQ(project.sql("select count(*) from jobs"), "3\n");
}

// 450 completed runs, each with one row in each related table, plus one waiting run; prune with
// zero hours must delete every finished run with its rows and leave the waiting one.
TEST(JournalWorkflow, PrunesEveryOldRunWithItsRows) {
    WorkflowProject project;
    std::string statements;
    // Finish times differ by n microseconds written as six digits, e.g. n=7 gives .000007.
    for (int n = 1; n <= 450; ++n) {
        const std::string id = run_id(n);
        statements += fmt::format(
            "insert into workflow_runs (id, workflow, input, context, connection, queue, status, created_at, "
            "finished_at, purge_data) values ('{0}', 'app::orders', 'null', '{{}}', 'database', 'default', 'completed', "
            "'2026-01-02T03:04:06+00:00', '2026-01-02T03:04:07.{1:06}+00:00', 0);"
            "insert into workflow_steps (run_id, kind, name, status, tries, started_at) values ('{0}', 'step', 's', "
            "'completed', 1, '2026-01-02T03:04:06+00:00');"
            "insert into workflow_attributes (run_id, name, value) values ('{0}', 'n', '1');"
            "insert into workflow_resumes (run_id, token, number, value, created_at) values ('{0}', 't{1}', 1, '1', "
            "'2026-01-02T03:04:06+00:00');"
            "insert into workflow_waits (token, run_id) values ('w{1}', '{0}');\n",
            id, n);
    }
    // All 2250 inserts reach sqlite3 in one statements file.
    project.sql(statements);
    project.insert_run(run_id(451), "waiting");
    Outcome pruned = project.journal("workflow:prune --hours 0");
    EXPECT_EQ(pruned.exit_code, 0) << pruned.output;
    EXPECT_TRUE(has(pruned, "450 workflow runs deleted.")) << pruned.output;
    // Counts of runs, steps, attributes, resumes and waits joined by spaces: only the waiting run
    // remains, and it had no related rows.
    EXPECT_EQ(project.sql("select (select count(*) from workflow_runs) || ' ' || (select count(*) from workflow_steps) || "
                          "' ' || (select count(*) from workflow_attributes) || ' ' || (select count(*) from "
                          "workflow_resumes) || ' ' || (select count(*) from workflow_waits)"),
              "1 0 0 0 0\n");
}

}  // namespace

namespace {

// A worker advancing runs whose workflow this build doesn't declare: the journal declares none.
TEST(JournalWorkflow, AWorkerFailsARunOfAnUnknownWorkflowWaitsOutAHeldLeaseAndTakesAnExpiredOneOver) {
    WorkflowProject project;
    const std::string id = run_id(1);
    project.insert_run(id, "pending");
    project.sql("update workflow_runs set workflow = 'app::gone'");
    // recover queues an advance job for the pending run.
    ASSERT_TRUE(has(project.journal("workflow:recover"), "1 workflow run woken."));
    // Another worker holds the run: the job comes back 10 s later.
    project.sql("update workflow_runs set status = 'running', lease_token = 'theirs', leased_until = "
                "'2999-01-01T00:00:00+00:00'");
    // The lease is held by another token until far in the future, so the worker leaves the run
    // running, puts the job back and exits 0.
    Outcome busy = project.journal("queue:work --stop-when-empty");
    EXPECT_EQ(busy.exit_code, 0) << busy.output;
    // One job remains, with available_at after created_at, which shows it was released with a
    // delay rather than deleted.
    EXPECT_EQ(project.sql("select count(*), available_at > created_at from jobs"), "1|1\n");
    EXPECT_EQ(project.sql("select status from workflow_runs"), "running\n");
    // Its lease has lapsed: the next worker takes the run over, and fails it.
    project.sql("delete from jobs; update workflow_runs set leased_until = '2020-01-01T00:00:00+00:00'");
    ASSERT_TRUE(has(project.journal("workflow:recover"), "1 workflow run woken."));
    Outcome failed = project.journal("queue:work --stop-when-empty");
    EXPECT_TRUE(has(failed, "no workflow named `app::gone` is registered: was it renamed, or removed, after the run "
                            "started?"))
        << failed.output;
    // Failing the run clears its lease token, and the job ends up in failed_jobs.
    EXPECT_EQ(project.sql("select status, lease_token is null from workflow_runs"), "failed|1\n");
    EXPECT_EQ(project.sql("select count(*) from failed_jobs"), "1\n");
}

// `journal serve` takes a resume for a run of the database store, as curl sends it, and queues the
// run's advance; the links are signed with the application's key as the framework signs them.
TEST(JournalWorkflow, ServesAResumeIntoTheDatabaseStoreAndQueuesTheRunsAdvance) {
    WorkflowProject project;
    const std::string id = run_id(1);
    project.insert_run(id, "waiting");
    // With no wake time only the resume can wake the run; the wait row with token approve and
    // number 1 is what the resume must match.
    project.sql("update workflow_runs set wake_at = null;"
                "insert into workflow_waits (token, run_id, number) values ('approve', '" + id + "', 1)");
    Server server(project.dir.path, {kAppKey, "APP_ENV=local", "DB_CONNECTION=sqlite", "QUEUE_CONNECTION=database"});
    const int port = port_of(server);
    ASSERT_GT(port, 0);
    // The signing key is the environment entry without its APP_KEY= prefix.
    const std::string key = std::string(kAppKey).substr(std::string("APP_KEY=").size());
    auto curl = [&](const std::string& query, const std::string& body) {
        const std::string signature = halvern::crypt::hmac::sha256_hex(
            key, {std::string_view("http://localhost/_workflow/resume?" + query)});
        // curl discards the body and prints only the HTTP status code, which is what the lambda
        // returns.
        return run(project.dir.path, "/usr/bin/curl",
                   fmt::format("-s -o /dev/null -w '%{{http_code}}' -H 'Host: localhost' -H 'Content-Type: "
                               "application/json' --data '{}' 'http://127.0.0.1:{}/_workflow/resume?{}&signature={}'",
                               body, port, query, signature))
            .output;
    };
    EXPECT_EQ(curl("workflow_token=approve", "{\"approved\":true}"), "202");
    // A correctly signed token that no wait holds gives 404.
    EXPECT_EQ(curl("workflow_token=nobody", "1"), "404");
    EXPECT_EQ(server.stop(), 0) << server.output();

    // The resume is stored under the wait's token and number with the posted body, and the wait is
    // marked resumed.
    EXPECT_EQ(project.sql("select token || ' ' || number || ' ' || value from workflow_resumes"),
              "approve 1 {\"approved\":true}\n");
    EXPECT_EQ(project.sql("select number, resumed_at is not null from workflow_waits"), "1|1\n");
    // The advance job goes to the run's queue, default, and names the run in its data.
    const std::string job = project.sql("select queue, payload from jobs");
    EXPECT_TRUE(job.starts_with("default|")) << job;
    EXPECT_TRUE(job.find("halvern.workflow.advance.v1") != std::string::npos) << job;
    EXPECT_TRUE(job.find("\"data\":{\"run_id\":\"" + id + "\"}") != std::string::npos) << job;
}

}  // namespace
