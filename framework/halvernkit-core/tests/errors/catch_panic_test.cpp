/*
 * Tests the panic boundaries `catch_` and `catch_panic` around coroutine tasks. A panic raised
 * after the task has suspended and resumed several times must still reach the boundary that
 * started it. The boundary marks the running task as catching while it is inside, and nested
 * boundaries must leave the outer mark in place. Cancellation is told apart from a panic.
 */
#include <halvern/errors/catch_panic.hpp>
#include <halvern/errors/location.hpp>
#include <halvern/panic.hpp>
#include <halvern/testkit/run.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace halvern::errors::panic_async_test {
namespace {

namespace asio = boost::asio;
using error::Error;

// Posting to the current executor forces a real suspend and resume.
task::Task<void> yield() {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

task::Task<Result<int>> panics_after_yields(int yields, std::source_location* raised) {
    for (int i = 0; i < yields; ++i) {
        // The catching mark must survive every resumption.
        EXPECT_TRUE(panic::is_catching());
        co_await yield();
    }
    *raised = std::source_location::current();
    halvern::panic("gave up after yielding", *raised);
}

task::Task<Result<int>> succeeds() {
    co_await yield();
    co_return 42;
}

task::Task<Result<int>> fails() {
    co_await yield();
    co_return std::unexpected(Error::with_status(404));
}

TEST(Catch, APanicAfterSeveralSuspensionsBecomesTheError) {
    std::source_location raised;
    testing::internal::CaptureStderr();
    // The panic must be turned into an error without writing anything to stderr.
    Result<int> result = testkit::run(panic::catch_(panics_after_yields(3, &raised)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().status(), 500);
    EXPECT_EQ(result.error().to_string(), fmt::format("panic at {}: gave up after yielding", location_string(raised)));
    // The text carries the panic's location, but the error records no location of its own.
    EXPECT_FALSE(result.error().location());
}

TEST(Catch, PassesTheTasksOwnResultThrough) {
    Result<int> ok = testkit::run(panic::catch_(succeeds()));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 42);
    Result<int> failed = testkit::run(panic::catch_(fails()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status(), 404);
}

task::Task<void> throws_a_number() {
    co_await yield();
    // Throws a value that isn't an exception object, which is reported as "it panicked".
    throw 7;
}

task::Task<bool> outer_sees_the_mark_after_the_inner_boundary() {
    auto inner = co_await panic::catch_panic(throws_a_number());
    EXPECT_FALSE(inner);
    EXPECT_EQ(panic::Panic::into_error(inner.error()).to_string(), "panic: it panicked");
    // After the inner boundary has ended and the task has suspended again, the outer mark must
    // still hold.
    co_await yield();
    co_return panic::is_catching();
}

TEST(CatchPanic, NestedBoundariesKeepTheOuterMark) {
    auto outcome = testkit::run(panic::catch_panic(outer_sees_the_mark_after_the_inner_boundary()));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(*outcome);
    // Once the outermost boundary returns, nothing is marked as catching.
    EXPECT_FALSE(panic::is_catching());
}

TEST(CatchPanic, CancellationIsNotAPanic) {
    // An aborted asio operation counts as cancellation, while an ordinary exception doesn't.
    auto aborted = std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted));
    EXPECT_TRUE(panic::detail::is_cancellation(aborted));
    EXPECT_FALSE(panic::detail::is_cancellation(std::make_exception_ptr(std::runtime_error("x"))));
}

}  // namespace
}  // namespace halvern::errors::panic_async_test
