/*
 * Tests `once_for`. Within one context, each call site and key pair runs its load once and later
 * awaits reuse the value. A fresh context recomputes. Call sites never share values, and keys with
 * equal hashes are told apart by equality. A panicking load leaves the slot empty so a later call
 * retries it. Calling `once_for` outside the application panics.
 */
#include <halvern/once_for.hpp>

#include <halvern/panic.hpp>
#include <halvern/testkit/run.hpp>

#include "support/context/test_app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace halvern {
namespace {

using context::Context;

// A key whose hash never tells two keys apart: only the stored key can.
struct Colliding {
    int id;
    bool operator==(const Colliding&) const = default;
};
// Feeds a constant into the hasher, so every `Colliding` hashes alike and only `operator==` tells
// keys apart.
void hash_append(context::once::KeyHasher& hasher, const Colliding&) { context::once::hash_append(hasher, 0); }

template <class T>
T run_in(const Context& context, task::Task<T> task) {
    return testkit::run(context.scope(std::move(task)));
}

// The first body yields 70 + 70 + 80 = 220 with two loads: one for key 7 and one for key 8. A
// fresh context loads key 7 again, so the count reaches 3.
TEST(OnceFor, ComputesOncePerContextAndKey) {
    auto runs = std::make_shared<std::atomic<int>>(0);
    auto load = [runs](int id) -> task::Task<int> {
        ++*runs;
        co_return id * 10;
    };
    auto twice = [&]() -> task::Task<int> {
        int a = co_await once_for(7, load);
        int b = co_await once_for(7, load);
        int c = co_await once_for(8, load);
        co_return a + b + c;
    };
    auto context = Context::make(testkit::bare_app());
    EXPECT_EQ(run_in(context, twice()), 220);
    EXPECT_EQ(runs->load(), 2);
    EXPECT_EQ(run_in(context.fresh(), once_for(7, load)), 70);
    EXPECT_EQ(runs->load(), 3);
}

// Both calls use key 1. Separate cells give 1 * 10 + 2 = 12, while a shared cell would give 11.
TEST(OnceFor, CallSitesNeverShareACell) {
    auto body = []() -> task::Task<int> {
        int a = co_await once_for(1, [](int) -> task::Task<int> { co_return 1; });
        int b = co_await once_for(1, [](int) -> task::Task<int> { co_return 2; });
        co_return a * 10 + b;
    };
    EXPECT_EQ(run_in(Context::make(testkit::bare_app()), body()), 12);
}

// Separate values give 1 * 10 + 2 = 12. A mix-up by hash would give 11 or 22.
TEST(OnceFor, KeysWhoseHashesAgreeKeepTheirOwnValues) {
    auto load = [](Colliding key) -> task::Task<int> { co_return key.id; };
    auto body = [&]() -> task::Task<int> {
        int a = co_await once_for(Colliding{1}, load);
        int b = co_await once_for(Colliding{2}, load);
        co_return a * 10 + b;
    };
    EXPECT_EQ(run_in(Context::make(testkit::bare_app()), body()), 12);
}

// The first load panics (attempts goes 0 to 1). The retry with the same key runs the load again
// and returns 5.
TEST(OnceFor, PanicLeavesTheCellEmptyForARetry) {
    auto attempts = std::make_shared<int>(0);
    auto flaky = [attempts](int) -> task::Task<int> {
        if ((*attempts)++ == 0) halvern::panic("first load failed");
        co_return 5;
    };
    auto body = [&]() -> task::Task<std::string> {
        std::string first;
        try {
            (void)co_await once_for(1, flaky);
        } catch (const PanicException& panic) {
            first = panic.message();
        }
        int second = co_await once_for(1, flaky);
        co_return fmt::format("{} then {}", first, second);
    };
    EXPECT_EQ(run_in(Context::make(testkit::bare_app()), body()), "first load failed then 5");
}

// No context is installed here, so awaiting `once_for` must panic.
TEST(OnceFor, OutsideTheApplicationPanics) {
    auto load = [](int) -> task::Task<int> { co_return 0; };
    try {
        testkit::run(once_for(1, load));
        FAIL() << "no panic";
    } catch (const PanicException& panic) {
        EXPECT_TRUE(std::string(panic.message()).starts_with("`halvern::once_for()` can only be used inside"));
    }
}

}  // namespace
}  // namespace halvern
