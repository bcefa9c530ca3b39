/*
 * Tests CutOff, which reports whether work should stop because the context's deadline has passed
 * or shutdown has reached its cut-off stage. Deadlines are stored on the current context, are
 * shared by its clones and keep the earliest one set; outside any context nothing is stored and
 * check reports none.
 */
#include <halvern/task/cut_off.hpp>

#include "support/context/test_app.hpp"

#include <halvern/context/context.hpp>
#include <halvern/foundation/shutdown.hpp>

#include <gtest/gtest.h>

namespace halvern::task {
namespace {

using context::Context;
using Clock = CutOff::Clock;

TEST(CutOff, OutsideTheApplicationIsNeverReached) {
    CutOff cut = CutOff::current();
    EXPECT_EQ(cut.check(), CutReason::none);
    EXPECT_FALSE(cut.deadline());
    set_deadline(Clock::now() - std::chrono::seconds(1));  // nowhere to set it: nothing happens
    EXPECT_EQ(CutOff::current().check(), CutReason::none);
}

TEST(CutOff, ReadsTheContextsDeadlineTheEarlierWinning) {
    auto context = Context::make(testkit::bare_app());
    auto past = Clock::now() - std::chrono::seconds(1);
    context.sync_scope([&] {
        EXPECT_EQ(CutOff::current().check(), CutReason::none);
        set_deadline(Clock::now() + std::chrono::hours(1));
        EXPECT_EQ(CutOff::current().check(), CutReason::none);
        set_deadline(past);
        set_deadline(Clock::now() + std::chrono::hours(2));  // later: the past one stays
    });
    // Every clone of the context shares it.
    Context clone = context;
    clone.sync_scope([&] {
        CutOff cut = CutOff::current();
        EXPECT_EQ(cut.deadline(), past);
        EXPECT_EQ(cut.check(), CutReason::deadline);
    });
    // A context made separately has no deadline, since the deadline lives in the context it was
    // set on.
    EXPECT_EQ(Context::make(testkit::bare_app()).sync_scope([] { return CutOff::current().check(); }),
              CutReason::none);
}

TEST(CutOff, ShutdownCutOffWinsOnlyAtItsStage) {
    auto app = testkit::bare_app();
    auto context = Context::make(app);
    context.sync_scope([&] {
        CutOff cut = CutOff::current();
        app->tracker().set_stage(foundation::shutdown::Stage::stopping);
        EXPECT_EQ(cut.check(), CutReason::none);  // requests in progress still finish while stopping
        set_deadline(Clock::now() - std::chrono::seconds(1));
        app->tracker().set_stage(foundation::shutdown::Stage::cut_off);
        // Both the past deadline and the cut-off stage hold here, and shutdown is the reason
        // reported.
        EXPECT_EQ(CutOff::current().check(), CutReason::shutdown);
    });
}

TEST(CutOff, PollLooksOnlyEveryStride) {
    CutOff cut(Clock::now() - std::chrono::seconds(1), std::nullopt);
    // poll reads the clock only on every kStride-th call: with a stride of N, calls 1 to N-1 give
    // none, call N gives deadline, and the count starts over, so call N+1 gives none again.
    for (std::uint32_t i = 1; i < CutOff::kStride; ++i) ASSERT_EQ(cut.poll(), CutReason::none) << i;
    EXPECT_EQ(cut.poll(), CutReason::deadline);
    EXPECT_EQ(cut.poll(), CutReason::none);
    EXPECT_STREQ(cut_reason_text(CutReason::deadline), "the time limit was reached");
}

}  // namespace
}  // namespace halvern::task
