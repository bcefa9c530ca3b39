/*
 * Tests running a stored payload directly, without a worker. `scripted` encodes a `Scripted` job
 * into a payload with empty context values, `payload.run` returns a `RunResult`, and `describe`
 * turns its outcome variant into text for comparison. A table covers each request and answer pair.
 * Further tests cover the refusals that never reach the handler, the job context rebuilt from
 * stored values, and the inline `handle`.
 */
#include "support/jobs.hpp"
#include "support/queue_app.hpp"

#include <halvern/context/values.hpp>
#include <halvern/json/convert.hpp>
#include <halvern/queue/declare.hpp>
#include <halvern/queue/payload.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::queue {
namespace {

using fakes::QueueApp;
using fakes::Scripted;

// The encoding is dereferenced without a check, so the job must encode successfully.
payload::Payload scripted(Scripted job) {
    auto encoded = job::encode_job(job);
    return payload::Payload(std::move(*encoded), context::values::Values());
}

// The outcome's case and, for the failures, its error text and retry flag.
std::string describe(const payload::RunOutcome& outcome) {
    // A released outcome shows its delay in whole seconds, and a failed one shows whether a retry
    // is possible.
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, payload::Succeeded>) return "succeeded";
            if constexpr (std::is_same_v<T, payload::Released>) {
                return fmt::format("released {}s", std::chrono::duration_cast<std::chrono::seconds>(value.delay).count());
            }
            if constexpr (std::is_same_v<T, payload::Deleted>) return "deleted";
            if constexpr (std::is_same_v<T, payload::Failed>) {
                return fmt::format("failed ({}): {}", value.retry_possible ? "retry" : "no retry", value.error.to_string());
            }
            if constexpr (std::is_same_v<T, payload::Abandoned>) return "abandoned: " + value.error.to_string();
            return "other";
        },
        outcome);
}

struct OutcomeCase {
    const char* request;
    const char* answer;
    const char* outcome;
};

class RequestAndAnswer : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(RequestAndAnswer, GiveTheRunsOutcome) {
    QueueApp app;
    payload::Payload payload = scripted({GetParam().request, GetParam().answer, ""});
    // Runs on connection `database` and queue `default`, then checks the outcome text by prefix.
    payload::RunResult result = app.run(payload.run({"database", "default", 1}));
    // A panic's text starts with where it was raised.
    const std::string outcome = describe(result.outcome);
    EXPECT_TRUE(outcome.starts_with(GetParam().outcome)) << outcome;
    // Context values are returned for failed runs as well as successful ones.
    EXPECT_TRUE(result.values.has_value());
}

// An `error` answer overrides release, delete and abandon and becomes a failure that can be
// retried. A `fail` request fails without retry whatever the answer. A panic is caught and can
// also be retried.
INSTANTIATE_TEST_SUITE_P(
    Table, RequestAndAnswer,
    ::testing::Values(OutcomeCase{"", "ok", "succeeded"}, OutcomeCase{"", "error", "failed (retry): handler failure"},
                      OutcomeCase{"", "panic", "failed (retry): panic at "},
                      OutcomeCase{"release", "ok", "released 30s"},
                      OutcomeCase{"release", "error", "failed (retry): handler failure"},
                      OutcomeCase{"delete", "ok", "deleted"}, OutcomeCase{"delete", "error", "failed (retry): handler failure"},
                      OutcomeCase{"fail", "ok", "failed (no retry): recorded failure"},
                      OutcomeCase{"fail", "error", "failed (no retry): recorded failure"},
                      OutcomeCase{"abandon", "ok", "abandoned: abandoned"},
                      OutcomeCase{"abandon", "error", "failed (retry): handler failure"}));

TEST(PayloadRun, RefusesWhatItCantRunWithoutRunningTheJob) {
    QueueApp app;
    fakes::take_runs();
    payload::Payload later = scripted({"", "ok", "v2"});
    // Raising only the version makes the run refuse the payload without retry, naming the format
    // it can't read.
    later.version = 2;
    EXPECT_EQ(describe(app.run(later.run({"database", "default", 1})).outcome),
              "failed (no retry): the job `tests.scripted.v1` was queued in payload format 2, which this application can't read");
    payload::Payload unknown = scripted({"", "ok", "unknown"});
    // A job name with no registration fails without retry, and the message asks whether the job
    // was renamed or removed.
    unknown.job = "tests.scripted.v2";
    EXPECT_EQ(describe(app.run(unknown.run({"database", "default", 1})).outcome),
              "failed (no retry): no job named `tests.scripted.v2` is registered: was it renamed, or removed, after it was "
              "dispatched?");
    // Data from outside that doesn't decode fails without a retry and without throwing.
    for (json::Value data : {json::Value(json::Object{{"request", 5}}), json::Value("text"), json::Value(nullptr)}) {
        payload::Payload odd = scripted({"", "ok", "odd"});
        odd.data = data;
        std::string outcome = describe(app.run(odd.run({"database", "default", 1})).outcome);
        EXPECT_EQ(outcome.rfind("failed (no retry): the job `tests.scripted.v1` couldn't be decoded: ", 0), 0u) << outcome;
    }
    // None of the refused runs reached the handler, so the log is empty.
    EXPECT_TRUE(fakes::take_runs().empty());
}

TEST(PayloadRun, RunsInAJobContextOfItsOwnWithTheStoredValues) {
    QueueApp app;
    payload::Payload payload = scripted({"", "ok", ""});
    // The stored visible context comes back as the run's visible values.
    payload.context = json::Object{{"locale", "de"}};
    payload::RunResult result = app.run(payload.run({"database", "default", 1}));
    ASSERT_TRUE(result.values && *result.values);
    EXPECT_EQ((*result.values)->visible(), (json::Object{{"locale", "de"}}));
}

TEST(PayloadHandle, RunsInlineAndRunsTheFailedHookOnceOnFailure) {
    QueueApp app;
    fakes::take_runs();
    // `handle` returns the handler's error and runs the failed hook exactly once.
    Result<> failed = app.run(payload::Payload::handle(scripted({"", "error", "a"}), "sync", "default"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "handler failure");
    EXPECT_EQ(fakes::take_runs(), (std::vector<std::string>{"ran:a", "failed:a:handler failure"}));
    // Release and delete count as success when handled inline, and no hook runs.
    for (const char* request : {"release", "delete"}) {
        SCOPED_TRACE(request);
        EXPECT_TRUE(app.run(payload::Payload::handle(scripted({request, "ok", "b"}), "sync", "default")));
        EXPECT_EQ(fakes::take_runs(), (std::vector<std::string>{"ran:b"}));
    }
}

}  // namespace
}  // namespace halvern::queue
