/*
 * Runs the workflow fixture and the store fixture as separate processes against one migrated
 * SQLite file, then checks what they left in the tables and in the steps file. FaultProject owns
 * the work directory and migrates it. It gives the environment both as a list for Server and as
 * one quoted string for run. It reads results back through the sqlite3 command line and the
 * fixture's steps file. Leases are run past by starting a process whose wall clock is shifted
 * ahead, not by sleeping, and wait_until polls for conditions that concurrent processes bring
 * about.
 */
#include "process.hpp"

#include <halvern/testkit/sanitized.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

// The database workflow store's faults with real processes on one SQLite file: worker processes
// of the workflow fixture killed or stopped while they hold a run, another worker whose clock runs
// past the lease, and a pruner beside workers, creates and resumes.
namespace {

using namespace e2e;
using namespace std::chrono_literals;

// Members initialise in declaration order, so dir must stay first: steps and database are built
// from dir.path. The constructor uses EXPECT rather than ASSERT, so a failed migrate is reported
// and the test still goes on.
struct FaultProject {
    Workdir dir;
    fs::path steps = dir.path / "steps.txt";
    fs::path database = dir.path / "storage/app/database.sqlite";

    FaultProject() {
        fs::create_directories(dir.path / "storage/app");
        Outcome migrated = run(dir.path, JOURNAL_EXECUTABLE, "migrate", env());
        EXPECT_EQ(migrated.exit_code, 0) << migrated.output;
    }

    // Extra entries go after the five base ones, so {"WORKFLOW_FIXTURE_HOLD=second"} becomes the
    // sixth entry.
    std::vector<std::string> env_list(std::vector<std::string> more = {}) const {
        std::vector<std::string> list{"APP_ENV=local", "DB_CONNECTION=sqlite", "QUEUE_CONNECTION=database",
                                      "WORKFLOW_STORE=database", "WORKFLOW_FIXTURE_STEPS=" + steps.string()};
        list.insert(list.end(), more.begin(), more.end());
        return list;
    }
    std::string env() const {
        std::string joined;
        // Each entry is single-quoted with a trailing space, giving "'APP_ENV=local'
        // 'DB_CONNECTION=sqlite' ... ". That trailing space is what lets fixture append `more`,
        // such as clock_ahead's string, directly after it.
        for (const std::string& entry : env_list()) joined += "'" + entry + "' ";
        return joined;
    }
    Outcome fixture(const std::string& args, const std::string& more = "") const {
        return run(dir.path, WORKFLOW_FIXTURE_EXECUTABLE, args, env() + more);
    }
    // A long-running queue worker owned by the caller; "queue:work" is prepended, so {"--sleep",
    // "1"} becomes {"queue:work", "--sleep", "1"}.
    std::unique_ptr<Server> worker(std::vector<std::string> args, std::vector<std::string> more = {}) const {
        args.insert(args.begin(), "queue:work");
        return std::make_unique<Server>(dir.path, env_list(std::move(more)), WORKFLOW_FIXTURE_EXECUTABLE, std::move(args));
    }
    std::unique_ptr<Server> store_fixture(std::vector<std::string> args) const {
        // The database path goes after the first argument, so {"stale", id} becomes {"stale",
        // path, id}; args must hold at least one element.
        args.insert(args.begin() + 1, database.string());
        return std::make_unique<Server>(dir.path, env_list(), WORKFLOW_STORE_FIXTURE_EXECUTABLE, std::move(args));
    }
    // What `query` prints, its rows' columns joined by "|".
    std::string sql(const std::string& query) const {
        // The '.timeout 5000' busy timeout makes the query wait up to five seconds for locks held
        // by concurrent workers instead of failing at once.
        return run(dir.path, "/usr/bin/sqlite3", "-cmd '.timeout 5000' storage/app/database.sqlite \"" + query + "\"")
            .output;
    }
    std::vector<std::string> lines() const {
        std::ifstream in(steps);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Every row the five tables hold of the run `id`.
    std::string rows_of(const std::string& id) const {
        // One output holding all five selects, each row tagged by its table, so comparing two
        // calls shows whether anything about the run changed.
        return sql("select 'run', status, output, error, wake_at, finished_at, lease_token, leased_until from "
                   "workflow_runs where id = '" + id + "'; select 'step', kind, name, status, tries, output, error, "
                   "started_at, finished_at from workflow_steps where run_id = '" + id + "' order by id; select "
                   "'wait', token, number, resumed_at from workflow_waits where run_id = '" + id + "' order by token; "
                   "select 'resume', token, number, value from workflow_resumes where run_id = '" + id + "' order by "
                   "token, number; select 'attribute', name, value from workflow_attributes where run_id = '" + id +
                   "' order by name");
    }
};

// Waits up to `limit` for `ready`; the deadline is far beyond what a passing run takes.
bool wait_until(const std::function<bool()>& ready, std::chrono::seconds limit = 60s) {
    // steady_clock keeps the deadline independent of any wall-clock change; at 50 ms a poll, the
    // 60 s default allows about 1200 checks.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (ready()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The IDs of the "started ID" lines of `output`.
std::vector<std::string> started_ids(const std::string& output) {
    std::vector<std::string> ids;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        // "started " is eight characters, so "started abc" yields "abc".
        if (line.starts_with("started ")) ids.push_back(line.substr(8));
    }
    return ids;
}

// The environment of a process whose wall clock runs `offset` ahead: the clock shim, preloaded
// after the sanitizer's runtime when there is one.
std::string clock_ahead(std::chrono::seconds offset) {
    // An empty SANITIZER_RUNTIME means an unsanitized build; otherwise the sanitizer's runtime is
    // listed first in LD_PRELOAD, as it must be loaded before other libraries.
    const std::string preload = std::string(SANITIZER_RUNTIME).empty()
                                    ? std::string(CLOCK_SHIM)
                                    : std::string(SANITIZER_RUNTIME) + ":" + CLOCK_SHIM;
    // The offset goes in nanoseconds: 61s becomes 61000000000.
    return "LD_PRELOAD=" + preload + " HALVERN_TEST_CLOCK_OFFSET_NS=" +
           std::to_string(std::chrono::nanoseconds(offset).count());
}

TEST(WorkflowFaults, AWorkerKilledMidStepLeavesTheRunToTheNextWorkerPastTheLease) {
    FaultProject project;
    Outcome started = project.fixture("workflows:start 1 --send go");
    ASSERT_EQ(started.exit_code, 0) << started.output;
    const std::vector<std::string> ids = started_ids(started.output);
    ASSERT_EQ(ids.size(), 1u) << started.output;
    const std::string& id = ids.front();
    // The worker runs with WORKFLOW_FIXTURE_HOLD=second, and the test waits until the steps file
    // holds two lines, "first" and "second", before killing it.
    auto first = project.worker({}, {"WORKFLOW_FIXTURE_HOLD=second"});
    ASSERT_TRUE(wait_until([&] { return project.lines().size() == 2; })) << first->output();
    // SIGKILL gives the worker no chance to clean up, so the run stays running with its lease
    // token still set.
    first->stop(SIGKILL);
    EXPECT_EQ(project.sql("select status, lease_token is not null from workflow_runs"), "running|1\n");
    // A minute on, the lease and the job's reservation have both lapsed.
    Outcome second = project.fixture("queue:work --stop-when-empty", clock_ahead(61s));
    EXPECT_EQ(second.exit_code, 0) << second.output;
    EXPECT_EQ(project.sql("select status, output, lease_token is null from workflow_runs"), "completed|\"1 go\"|1\n");
    // "second" appears twice because its body ran again under the new worker, which is why its
    // tries count reaches 2.
    EXPECT_EQ(project.lines(),
              (std::vector<std::string>{"first " + id, "second " + id, "second " + id, "last " + id}));
    EXPECT_EQ(project.sql("select kind, name, status, tries from workflow_steps order by id"),
              "step|first|completed|1\nstep|second|completed|2\ninbox|go|completed|0\nstep|last|completed|1\n");
    // Both the jobs and failed_jobs tables must be empty: the retried advance finished and nothing
    // was recorded as failed.
    EXPECT_EQ(project.sql("select (select count(*) from jobs) || ' ' || (select count(*) from failed_jobs)"), "0 0\n");
}

TEST(WorkflowFaults, AStoppedHoldersWritesAreAllRefusedOnceAnotherWorkerFinishedItsRun) {
    FaultProject project;
    Outcome started = project.fixture("workflows:start 1 --send go");
    ASSERT_EQ(started.exit_code, 0) << started.output;
    const std::vector<std::string> ids = started_ids(started.output);
    ASSERT_EQ(ids.size(), 1u) << started.output;
    const std::string& id = ids.front();
    auto stale = project.store_fixture({"stale", id});
    ASSERT_EQ(stale->line(), "claimed\n");
    // SIGSTOP takes effect asynchronously; waitpid with WUNTRACED blocks until the holder has
    // actually stopped, so it cannot race the other worker.
    ASSERT_EQ(::kill(stale->pid, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(stale->pid, &status, WUNTRACED), stale->pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    // Past the stopped holder's lease, another worker takes the run and finishes it.
    Outcome other = project.fixture("queue:work --stop-when-empty", clock_ahead(61s));
    EXPECT_EQ(other.exit_code, 0) << other.output;
    EXPECT_EQ(project.sql("select status, output, lease_token is null from workflow_runs"), "completed|\"1 go\"|1\n");
    // The run as the other worker left it, to compare against after the holder resumes; the label
    // attribute is its last row.
    const std::string left = project.rows_of(id);
    EXPECT_TRUE(left.ends_with("attribute|label|1\n")) << left;
    ASSERT_EQ(::kill(stale->pid, SIGCONT), 0);
    EXPECT_EQ(stale->stop(0), 0);
    // After SIGCONT the holder goes on with each store write in turn, and every one is refused
    // because the run's lease is no longer its own.
    EXPECT_EQ(stale->output(),
              "claimed\nrecord false\nset_attributes false\nwait lease lost\nunwait false\nextend_lease false\n"
              "release false\n");
    // Unchanged rows show that none of the refused writes touched the run.
    EXPECT_EQ(project.rows_of(id), left);
    // Each step ran exactly once, so the stopped holder ran no step body.
    EXPECT_EQ(project.lines(), (std::vector<std::string>{"first " + id, "second " + id, "last " + id}));
}

TEST(WorkflowFaults, PruningBesideWorkersCreatesAndResumesDeletesOnlyFinishedRunsAndLeavesNoOrphans) {
    FaultProject project;
    // Both the creator's and the pruner's output are checked against this same count.
    const int kRuns = halvern::testkit::scaled(120);
    auto pruner = project.store_fixture({"prune"});
    std::vector<std::unique_ptr<Server>> workers;
    for (int index = 0; index < 2; ++index) workers.push_back(project.worker({"--sleep", "1", "--quiet"}));
    // Each message waits for its run to park at the inbox, and wakes it.
    Server creator(project.dir.path, project.env_list(), WORKFLOW_FIXTURE_EXECUTABLE,
                   {"workflows:start", std::to_string(kRuns), "--send", "go", "--once-waiting"});
    // The creator ends by itself once it has sent every message.
    ASSERT_TRUE(wait_until([&] { return creator.ended(); })) << creator.output();
    EXPECT_EQ(creator.stop(0), 0);
    EXPECT_TRUE(creator.output().ends_with("sent " + std::to_string(kRuns) + "\n")) << creator.output();
    const std::vector<std::string> ids = started_ids(creator.output());
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(kRuns));
    // Every run finishes and is pruned in turn.
    EXPECT_TRUE(wait_until([&] { return project.sql("select count(*) from workflow_runs") == "0\n"; }))
        << project.sql("select id, status from workflow_runs");
    // Workers and pruner are stopped with SIGINT and must each exit with status 0.
    for (auto& worker : workers) EXPECT_EQ(worker->stop(SIGINT), 0) << worker->output();
    EXPECT_EQ(pruner->stop(SIGINT), 0);
    // The pruner's whole output is one total equal to kRuns.
    EXPECT_EQ(pruner->output(), "pruned " + std::to_string(kRuns) + "\n");
    // Each run ran to its last step once: none was deleted before it finished.
    std::vector<std::string> expected;
    for (const std::string& id : ids) {
        for (const char* step : {"first ", "second ", "last "}) expected.push_back(step + id);
    }
    std::vector<std::string> ran = project.lines();
    // Two workers interleave steps in any order, so both lists are sorted; equality then shows
    // each step ran exactly once per run.
    std::ranges::sort(expected);
    std::ranges::sort(ran);
    EXPECT_EQ(ran, expected);
    // Empty child tables show that pruning left no orphaned rows behind.
    EXPECT_EQ(project.sql("select (select count(*) from workflow_steps) || ' ' || (select count(*) from workflow_waits) "
                          "|| ' ' || (select count(*) from workflow_resumes) || ' ' || (select count(*) from "
                          "workflow_attributes) || ' ' || (select count(*) from failed_jobs)"),
              "0 0 0 0 0\n");
}

}  // namespace
