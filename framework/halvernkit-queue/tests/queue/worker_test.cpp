/*
 * Tests the worker end to end on the database connection. `WorkerApp` pushes payloads or raw rows
 * with the clock frozen. `work` makes a worker, reserves one job from `default` and processes it,
 * and fails if no job is ready. Between calls the tests move the frozen clock forward so that
 * delayed retries become available. Each test checks outcomes, stored rows, the failed-jobs table,
 * captured trace events and the fake run log, covering backoff retries, rate-limit releases,
 * timeouts, error budgets, unreadable payloads, broadcasts, chains and debouncing.
 */
#include "support/jobs.hpp"
#include "support/queue_app.hpp"

#include <halvern/context/values.hpp>
#include <halvern/queue/chain_dispatch.hpp>
#include <halvern/queue/declare.hpp>
#include <halvern/queue/dispatch.hpp>
#include <halvern/queue/payload.hpp>
#include <halvern/queue/worker.hpp>
#include <halvern/testkit/brelic_server.hpp>
#include <halvern/trace/capture.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::queue {
namespace {

using fakes::kNow;
using fakes::QueueApp;
using worker::Outcome;

// Encodes the job with empty context values. The encoding is dereferenced without a check.
template <class J>
payload::Payload payload_of(const J& job) {
    auto encoded = job::encode_job(job);
    return payload::Payload(std::move(*encoded), context::values::Values());
}

// Passes on the error from each step. An empty reservation becomes `no job is ready`, so calling
// `work` before a job is available gives a failure rather than doing nothing.
task::Task<Result<worker::Processed>> work_one(std::shared_ptr<QueueManager> manager) {
    auto making = worker::Worker::make(manager, "database");
    auto made = co_await std::move(making);
    if (!made) co_return std::unexpected(std::move(made).error());
    auto reserving = (*made)->reserve({"default"});
    auto job = co_await std::move(reserving);
    if (!job) co_return std::unexpected(std::move(job).error());
    if (!*job) co_return std::unexpected(error::Error::msg("no job is ready"));
    auto processing = worker::Worker::process(*made, std::move(*job));
    co_return co_await std::move(processing);
}

struct WorkerApp : QueueApp {
    // Uses the `local` environment, lets a test adjust the config, and freezes the clock at
    // `kNow`.
    explicit WorkerApp(const std::function<void(config::Config&)>& adjust = {}) : QueueApp({}, "local", adjust) { freeze(kNow); }

    template <class J>
    void push(const J& job) {
        const payload::Payload payload = payload_of(job);
        // Pushes with zero delay, so the job is ready at the frozen time.
        auto pushing = manager->push("database", "default", payload, std::chrono::nanoseconds::zero());
        ASSERT_TRUE(run(std::move(pushing)));
    }
    Result<worker::Processed> work() { return run(work_one(manager)); }
    // Returns `(none)` when no job has failed, so a test always compares a single string.
    std::string failed_error() {
        auto rows = sql("SELECT error FROM failed_jobs");
        return rows.empty() ? "(none)" : rows.front();
    }
};

// Collects the `retry_in_ms` field of each retry event as text, in the order the events were
// logged.
std::vector<std::string> retry_waits(const trace::fakes::Capture& capture) {
    std::vector<std::string> waits;
    for (const auto& event : capture.events("halvern::queue")) {
        if (event.message().starts_with("The job failed and will be retried")) {
            waits.push_back(trace::debug_text(event.field("retry_in_ms")));
        }
    }
    return waits;
}

TEST(WorkerSettle, RetriesAfterEachBackoffThenFailsIntoTheFailedJobs) {
    WorkerApp app;
    trace::fakes::Capture capture;
    app.push(fakes::Worked{"error"});
    std::vector<Outcome> outcomes;
    // Attempts at 0, 10 and 70 s follow the 10 s then 60 s backoff, so each run starts just as the
    // previous wait ends. The third attempt fails outright.
    for (std::int64_t at : {kNow, kNow + 10, kNow + 70}) {
        app.freeze(at);
        auto processed = app.work();
        ASSERT_TRUE(processed) << processed.error().to_string();
        outcomes.push_back(processed->outcome);
        EXPECT_EQ(processed->error, "worked failure");
    }
    EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::retrying, Outcome::retrying, Outcome::failed}));
    EXPECT_EQ(retry_waits(capture), (std::vector<std::string>{"10000", "60000"}));
    // After the last failure the row moves from `jobs` to `failed_jobs`, and the failed hook
    // appears last in the run log.
    EXPECT_EQ(app.count("jobs"), 0);
    EXPECT_EQ(app.failed_error(), "worked failure");
    EXPECT_EQ(fakes::take_runs().back(), "failed:error:worked failure");
}

TEST(WorkerSettle, ReleasesARateLimitedJobAfterItsRetryAfterEvenOnItsLastTry) {
    WorkerApp app;
    fakes::take_runs();
    app.push(fakes::Worked{"limited"});
    // Each release waits 30 s, so the job is ready again at 0, 30 and 60 s. It is released even on
    // its third try.
    for (int turn = 0; turn < 3; ++turn) {
        app.freeze(kNow + turn * 30);
        auto processed = app.work();
        ASSERT_TRUE(processed) << processed.error().to_string();
        EXPECT_EQ(processed->outcome, Outcome::released);
    }
    // The fourth reservation is past the tries: failed before it runs, so the refusals are bounded.
    app.freeze(kNow + 90);
    auto last = app.work();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->outcome, Outcome::failed);
    EXPECT_EQ(last->error, "`tests.worked.v1` has been attempted more than its 3 `tries` allow");
    EXPECT_EQ(fakes::take_runs().size(), 4u);  // three runs and the failed hook
}

TEST(WorkerAttempt, CutsARunAtItsTimeoutAndRetriesIt) {
    WorkerApp app;
    // The run outlasts the job's 1 s timeout, so it is cut short and set to retry.
    app.push(fakes::Worked{"slow", 2000});
    auto processed = app.work();
    ASSERT_TRUE(processed);
    EXPECT_EQ(processed->outcome, Outcome::retrying);
    EXPECT_EQ(processed->error, "the job ran longer than its timeout of 1s");
    // After the cut the row stays in `jobs` with one attempt and no reservation, ready to be
    // retried.
    EXPECT_EQ(app.sql("SELECT attempts || ':' || (reserved_at IS NULL) FROM jobs"), (std::vector<std::string>{"1:1"}));
}

TEST(WorkerAttempt, CountsErrorsAgainstTheBudgetOverAllAttempts) {
    WorkerApp app;
    // The second erroring attempt uses up the budget, so the job fails into `failed_jobs`.
    app.push(fakes::Budgeted{});
    auto first = app.work();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->outcome, Outcome::retrying);
    auto second = app.work();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->outcome, Outcome::failed);
    EXPECT_EQ(app.count("failed_jobs"), 1);
}

TEST(WorkerProcess, FailsAnUnreadablePayloadAtOnceUnderWhatNameItHas) {
    struct Case {
        const char* payload;
        const char* name;
        const char* error_start;
    };
    // Text that isn't JSON is named `an unreadable job`. JSON that lacks required keys but has a
    // `job` value is named by that value.
    for (const Case& entry : {Case{"not json", "an unreadable job", "a queued job couldn't be read: "},
                              Case{R"({"id":"0190a8c2-3f4e-7abc-8def-0123456789ab","job":"x.v1"})", "x.v1",
                                   "a queued job couldn't be read: "}}) {
        SCOPED_TRACE(entry.payload);
        WorkerApp app;
        // Inserts the raw row directly, without going through the payload encoder.
        app.sql(fmt::format("INSERT INTO jobs (queue, payload, attempts, available_at, created_at) VALUES "
                            "('default', '{}', 0, '2026-01-01 00:00:00', '2026-01-01 00:00:00')",
                            entry.payload));
        auto processed = app.work();
        ASSERT_TRUE(processed) << processed.error().to_string();
        EXPECT_EQ(processed->name, entry.name);
        EXPECT_EQ(processed->outcome, Outcome::failed);
        EXPECT_TRUE(processed->error->starts_with(entry.error_start)) << *processed->error;
        EXPECT_EQ(app.count("jobs"), 0);
        EXPECT_EQ(app.count("failed_jobs"), 1);
    }
}

TEST(WorkerProcess, FailsAJobPastItsTriesWithoutRunningIt) {
    WorkerApp app;
    fakes::take_runs();
    app.push(fakes::Scripted{"", "ok", "late"});
    // Setting attempts to the tries count makes the next reservation go past it. The job fails,
    // and only its failed hook runs.
    app.sql("UPDATE jobs SET attempts = 3");
    auto processed = app.work();
    ASSERT_TRUE(processed);
    EXPECT_EQ(processed->error, "`tests.scripted.v1` has been attempted more than its 3 `tries` allow");
    EXPECT_EQ(fakes::take_runs(), (std::vector<std::string>{"failed:late:`tests.scripted.v1` has been attempted more than its 3 `tries` allow"}));
}

// A broadcast the server fails is retried after the delivery's backoff (1 s, then 5 s) until its
// tries are spent; one it refuses fails at once.
TEST(WorkerSettle, RetriesABroadcastTheServerFailsAndFailsOneItRefuses) {
    struct Case {
        int status;
        std::vector<std::int64_t> at;  // the seconds after kNow of each attempt
        std::vector<Outcome> outcomes;
    };
    // `at` lists the times of the attempts, and the server's request count must equal their
    // number.
    for (const Case& c : {Case{500, {0, 1, 6}, {Outcome::retrying, Outcome::retrying, Outcome::failed}},
                          Case{422, {0}, {Outcome::failed}}}) {
        SCOPED_TRACE(c.status);
        testkit::BrelicServer server("secret");
        // Points a broadcasting connection named `brelic` at the test server with a 1 s timeout,
        // so the stored delivery is sent there.
        WorkerApp app([&](config::Config& settings) {
            config::broadcasting::BrelicConnection connection{"app1", "K", "secret"};
            connection.endpoint = server.endpoint();
            connection.timeout = config::env::Seconds(1);
            settings.broadcasting.connections["brelic"] = connection;
        });
        // Scripts three responses with the case's status, enough for every attempt.
        server.script({{c.status}, {c.status}, {c.status}});
        // The delivery's display name `Tick` becomes the name the worker reports.
        app.sql(R"(INSERT INTO jobs (queue, payload, attempts, available_at, created_at) VALUES ('default', )"
                R"('{"version":1,"id":"0190a8c2-3f4e-7abc-8def-0123456789ab","job":"halvern.broadcast.deliver.v1",)"
                R"("display_name":"Tick","data":{"connection":"brelic","message":{"name":"e","channels":["a"],)"
                R"("data":"{}","socket":null}},"dispatched_at":0}', 0, '2026-01-01', '2026-01-01'))");
        std::vector<Outcome> outcomes;
        for (std::int64_t second : c.at) {
            app.freeze(kNow + second);
            auto processed = app.work();
            ASSERT_TRUE(processed) << processed.error().to_string();
            EXPECT_EQ(processed->name, "Tick");
            outcomes.push_back(processed->outcome);
        }
        EXPECT_EQ(outcomes, c.outcomes);
        EXPECT_EQ(server.received().size(), c.at.size());
        EXPECT_EQ(app.count("jobs"), 0);
        EXPECT_EQ(app.count("failed_jobs"), 1);
    }
}

TEST(Backoff, TakesTheAttemptsWaitAndRepeatsTheLast) {
    using std::chrono::seconds;
    // Attempts 0 and 1 both use the first wait, attempt 2 uses the second, and later attempts
    // repeat the last one. An empty list gives zero.
    const std::vector<std::chrono::nanoseconds> waits{seconds(10), seconds(60)};
    EXPECT_EQ(worker::backoff_delay(waits, 0), seconds(10));
    EXPECT_EQ(worker::backoff_delay(waits, 1), seconds(10));
    EXPECT_EQ(worker::backoff_delay(waits, 2), seconds(60));
    EXPECT_EQ(worker::backoff_delay(waits, 9), seconds(60));
    EXPECT_EQ(worker::backoff_delay({}, 3), seconds(0));
}

task::Task<Result<>> send_chain(chain::PendingChain pending) { return std::move(pending).send(); }

TEST(Chain, RunsItsJobsInTurnAndItsCatchOnceWhenOneFails) {
    WorkerApp app;
    fakes::take_runs();
    // The second link asks to fail, so the third link never runs. Both catch jobs run in order,
    // and then the failed hook of `two` runs.
    auto pending = chain::chain()
                       .then(fakes::Scripted{"", "ok", "one"})
                       .then(fakes::Scripted{"fail", "ok", "two"})
                       .then(fakes::Scripted{"", "ok", "three"})
                       .catch_(fakes::Caught{"first"})
                       .catch_(fakes::Caught{"second"});
    ASSERT_TRUE(app.run(send_chain(std::move(pending))));
    // Two `work` calls are enough: one for each job that runs before the failure, after which
    // `jobs` is empty.
    for (int step = 0; step < 2; ++step) ASSERT_TRUE(app.work());
    EXPECT_EQ(app.count("jobs"), 0);
    EXPECT_EQ(fakes::take_runs(), (std::vector<std::string>{"ran:one", "ran:two", "caught:first:recorded failure",
                                                            "caught:second:recorded failure", "failed:two:recorded failure"}));
}

// Sends a `Debounced` job on the `database` connection. The returned task yields the job ID.
task::Task<Result<job::JobId>> dispatch_debounced(fakes::Debounced job) {
    return dispatch::dispatch(std::move(job)).on_connection("database").send();
}

TEST(Debounce, RunsOnlyTheLatestOfABurst) {
    WorkerApp app;
    fakes::take_runs();
    // Three dispatches share the key `post-1`, and the clock moves 10 s ahead so all three are
    // ready. The first two come out as debounced and only `c`, the latest, runs.
    for (const char* note : {"a", "b", "c"}) ASSERT_TRUE(app.run(dispatch_debounced({"post-1", note})));
    app.freeze(kNow + 10);
    std::vector<Outcome> outcomes;
    for (int turn = 0; turn < 3; ++turn) {
        auto processed = app.work();
        ASSERT_TRUE(processed);
        outcomes.push_back(processed->outcome);
    }
    EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::debounced, Outcome::debounced, Outcome::succeeded}));
    EXPECT_EQ(fakes::take_runs(), (std::vector<std::string>{"debounced:c"}));
}

TEST(Debounce, RunsWithoutTheCheckOnceTheBurstWaitedItsMaximum) {
    WorkerApp app;
    // Makes thirteen dispatches under one key, 5 s apart from 0 to 60 s.
    for (std::int64_t second = 0; second <= 60; second += 5) {
        app.freeze(kNow + second);
        ASSERT_TRUE(app.run(dispatch_debounced({"post-2", std::to_string(second)})));
    }
    // The dispatch at 60 s lost its debounce ID and is ready at once; the others wait 10 s.
    EXPECT_EQ(app.sql("SELECT count(*) FROM jobs WHERE payload NOT LIKE '%debounce_id%'"), (std::vector<std::string>{"1"}));
}

}  // namespace
}  // namespace halvern::queue
