/*
 * Tests the failover store against two FlakyStore fakes, the first named `database` and the second
 * `memory`, with the fake app's clock moved by hand. The cases cover skipping a failed store for
 * ten seconds and then probing it once, returning unusable values without failing over, keeping
 * locks in the first store only, and answering the last error when every store fails. Each case
 * also checks the trace events it should emit.
 */
#include <halvern/cache/failover.hpp>
#include <halvern/trace/capture.hpp>

#include "support/cache_app.hpp"
#include "support/flaky_store.hpp"

#include <gtest/gtest.h>

namespace halvern::cache {
namespace {

using namespace std::chrono_literals;

// Each test gets fresh fakes, and the failover store tries first before second.
struct Pair {
    std::shared_ptr<fakes::FlakyStore> first = std::make_shared<fakes::FlakyStore>();
    std::shared_ptr<fakes::FlakyStore> second = std::make_shared<fakes::FlakyStore>();
    std::shared_ptr<failover::FailoverStore> store = std::make_shared<failover::FailoverStore>(
        "failover", std::vector<std::pair<std::string, std::shared_ptr<store::CacheStore>>>{{"database", first},
                                                                                            {"memory", second}});
};

task::Task<Result<std::optional<std::string>>> get(std::shared_ptr<store::CacheStore> store, std::string key) {
    auto operation = store->get(std::move(key));
    co_return co_await std::move(operation);
}

task::Task<Result<>> put(std::shared_ptr<store::CacheStore> store, std::string key, std::string value) {
    auto operation = store->put(std::move(key), std::move(value), 1h);
    co_return co_await std::move(operation);
}

// `k` is written only to the second store, so an answer of "from memory" shows that the first
// store was skipped or failed.
TEST(FailoverStore, SkipsAFailedStoreForTenSecondsThenProbesItOnce) {
    trace::fakes::Capture capture;
    testkit::App app = fakes::cache_app();
    Pair stores;
    ASSERT_TRUE(app.run(put(stores.second, "k", "from memory")));
    stores.first->fail_with(error::Error::msg("the database is down"));

    EXPECT_EQ(*app.run(get(stores.store, "k")), "from memory");
    EXPECT_EQ(stores.first->calls(), 1);
    auto events = capture.events("halvern::cache");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, trace::Level::warn);
    EXPECT_EQ(events[0].message(), "The cache failed over to its next store");
    EXPECT_EQ(events[0].field("store"), trace::Value(std::string("failover")));
    EXPECT_EQ(events[0].field("failed_store"), trace::Value(std::string("database")));

    // 9 s is still inside the ten-second window, so calls stays at 1. One more second ends the
    // window.
    app.move_by(9s);
    EXPECT_EQ(*app.run(get(stores.store, "k")), "from memory");
    EXPECT_EQ(stores.first->calls(), 1) << "skipped while cooling down";
    app.move_by(1s);
    EXPECT_EQ(*app.run(get(stores.store, "k")), "from memory");
    EXPECT_EQ(stores.first->calls(), 2) << "one probe once the ten seconds are over";
    EXPECT_EQ(*app.run(get(stores.store, "k")), "from memory");
    EXPECT_EQ(stores.first->calls(), 2) << "the others skip while it probes";
    EXPECT_EQ(capture.events("halvern::cache").size(), 1u) << "a failed probe emits nothing";

    // A probe that succeeds clears the mark: the first store answers again.
    stores.first->fail_with(std::nullopt);
    app.move_by(10s);
    // The recovered first store never held `k`, so it answers none instead of the second store's
    // value, which shows the first store is used again.
    EXPECT_EQ(*app.run(get(stores.store, "k")), std::nullopt);
    EXPECT_EQ(stores.first->calls(), 3);
}

// The first store's unusable value is returned as its answer, so the second store is never asked
// and no mark is set.
TEST(FailoverStore, ReturnsAnUnusableValueWithoutFailingOver) {
    testkit::App app = fakes::cache_app();
    Pair stores;
    stores.first->fail_with(store::unusable("the cached value of `k` isn't an integer"));
    auto answer = app.run(get(stores.store, "k"));
    ASSERT_FALSE(answer);
    EXPECT_TRUE(store::is_unusable(answer.error()));
    EXPECT_EQ(stores.second->calls(), 0);
    // The mark stays clear: the next call asks the first store again.
    (void)app.run(get(stores.store, "k"));
    EXPECT_EQ(stores.first->calls(), 2);
}

task::Task<Result<bool>> acquire(std::shared_ptr<store::CacheStore> store) {
    auto operation = store->acquire_lock("lock", "owner", 10s);
    co_return co_await std::move(operation);
}

// Lock calls stay on the first store: its error comes back unchanged, the second store is never
// called and no failover event is traced.
TEST(FailoverStore, KeepsLocksInItsFirstStoreOnly) {
    trace::fakes::Capture capture;
    testkit::App app = fakes::cache_app();
    Pair stores;
    EXPECT_TRUE(*app.run(acquire(stores.store)));
    stores.first->fail_with(error::Error::msg("the database is down"));
    auto refused = app.run(acquire(stores.store));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "the database is down");
    EXPECT_EQ(stores.second->calls(), 0);
    EXPECT_TRUE(capture.events("halvern::cache").empty());
}

// Both stores fail, so two failover events are expected and the caller sees the second store's
// error.
TEST(FailoverStore, AnswersTheLastStoresErrorWhenEveryStoreFails) {
    trace::fakes::Capture capture;
    testkit::App app = fakes::cache_app();
    Pair stores;
    stores.first->fail_with(error::Error::msg("first down"));
    stores.second->fail_with(error::Error::msg("second down"));
    auto answer = app.run(get(stores.store, "k"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().to_string(), "second down");
    EXPECT_EQ(capture.events("halvern::cache").size(), 2u);
}

}  // namespace
}  // namespace halvern::cache
