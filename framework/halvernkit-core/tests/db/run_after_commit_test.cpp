/*
 * Tests `run_after_commit`, which runs committed work in order and may be cut short by a shutdown
 * signal. On failure it returns a framework error that wraps an `AfterCommitError`, whose source
 * is the underlying cause. Work skipped because of a failure is reported through tracing.
 */
#include <halvern/db/callbacks/after_commit.hpp>

#include <halvern/error/error.hpp>
#include <halvern/foundation/shutdown.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/trace/capture.hpp>

#include "support/db/work_log.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace halvern::db::callbacks {
namespace {

using fakes::fail;
using fakes::Log;
using fakes::note;

// Passes no shutdown signal, so only a failing item can end the run.
Result<> run_committed(std::vector<Work> work) { return testkit::run(run_after_commit(std::move(work), std::nullopt)); }

struct CommitLog {
    Log log = std::make_shared<std::vector<std::string>>();
};

// "third" never runs: the log ends at the item that failed.
TEST(AfterCommit, FirstFailureStopsTheRun) {
    CommitLog tx;
    std::vector<Work> work;
    work.emplace_back(note(tx.log, "first"));
    work.emplace_back(fail(tx.log, "second"));
    work.emplace_back(note(tx.log, "third"));
    auto outcome = run_committed(std::move(work));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(), "database transaction committed, but an after-commit callback failed");
    // The generic message wraps an `AfterCommitError`, and that error's source holds the item's
    // own error.
    const auto* cause = outcome.error().find_cause<AfterCommitError>();
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->source()->to_string(), "second failed");
    EXPECT_EQ(*tx.log, (std::vector<std::string>{"first", "second"}));
}

// Each item after the failure is logged at error level with its registration location as the
// `work` field. The failing item itself doesn't show up among them.
TEST(AfterCommit, LogsEachItemAFailureDropped) {
    trace::fakes::Capture capture;
    CommitLog tx;
    std::vector<Work> work;
    work.emplace_back(fail(tx.log, "first"), "first.cpp:1:1");
    work.emplace_back(note(tx.log, "second"), "second.cpp:2:1");
    work.emplace_back(note(tx.log, "third"), "third.cpp:3:1");
    ASSERT_FALSE(run_committed(std::move(work)));
    std::vector<std::string> dropped;
    for (const auto& event : capture.events("halvern::db")) {
        EXPECT_EQ(event.level, trace::Level::error);
        dropped.push_back(std::get<std::string>(event.field("work")));
    }
    EXPECT_EQ(dropped, (std::vector<std::string>{"second.cpp:2:1", "third.cpp:3:1"}));
}

// A tracker already at the cut-off stage stops the run before any work starts, and the shutdown
// reason becomes the source.
TEST(AfterCommit, CutOffEndsThePendingRun) {
    foundation::shutdown::Tracker tracker;
    tracker.set_stage(foundation::shutdown::Stage::cut_off);
    CommitLog tx;
    std::vector<Work> work;
    work.emplace_back(note(tx.log, "never"));
    auto outcome = testkit::run(run_after_commit(std::move(work), tracker.signal()));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().find_cause<AfterCommitError>()->source()->to_string(),
              "the application shut down before after-commit work finished");
    EXPECT_TRUE(tx.log->empty());
}

}  // namespace
}  // namespace halvern::db::callbacks
