/*
 * Tests the store interface's default `increment_or_put` against a `FlakyStore` whose every `add`
 * is lost. It expects the operation to give up after three rounds with an error that isn't classed
 * as unusable.
 */
#include <halvern/cache/store.hpp>

#include "support/cache_app.hpp"
#include "support/flaky_store.hpp"

#include <gtest/gtest.h>

namespace halvern::cache {
namespace {

using namespace std::chrono_literals;

task::Task<Result<std::int64_t>> count(std::shared_ptr<store::CacheStore> store) {
    auto operation = store->increment_or_put("hits", 1, 10s);
    co_return co_await std::move(operation);
}

TEST(CacheStoreDefaults, IncrementOrPutGivesUpAfterThreeLostAdds) {
    testkit::App app = fakes::cache_app();
    auto store = std::make_shared<fakes::FlakyStore>();
    store->lose_every_add();
    auto counted = app.run(count(store));
    ASSERT_FALSE(counted);
    EXPECT_EQ(counted.error().to_string(), "the cached value of `hits` kept changing while it was incremented");
    EXPECT_FALSE(store::is_unusable(counted.error()));
    // Each round is one increment that finds no value plus one lost add, so three rounds make six
    // counted calls.
    EXPECT_EQ(store->calls(), 6) << "three rounds of increment, then add";
}

}  // namespace
}  // namespace halvern::cache
