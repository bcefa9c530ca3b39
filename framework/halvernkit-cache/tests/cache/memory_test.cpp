/*
 * Tests the in-memory store directly: which stored texts `increment` accepts, when a write sweeps
 * expired entries out, and that an expiry too far off to represent keeps its entry. Each store is
 * a local `MemoryStore`, while the test application supplies the clock that the tests move
 * forward.
 */
#include <halvern/cache/memory.hpp>

#include "support/cache_app.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace halvern::cache {
namespace {

using namespace std::chrono_literals;
using memory::MemoryStore;

// Uses a fresh store for each case, so each text is the only value under "n" when it is
// incremented by one.
task::Task<Result<std::optional<std::int64_t>>> increment_text(std::string text) {
    MemoryStore store;
    auto put = store.put("n", std::move(text), 10s);
    (void)co_await std::move(put);
    auto increment = store.increment("n", 1);
    co_return co_await std::move(increment);
}

TEST(MemoryStore, IncrementsOnlyDecimalIntegers) {
    testkit::App app = fakes::cache_app();
    struct Case {
        std::string text;
        std::optional<std::int64_t> sum;
        std::string error;
    };
    // Only an optional sign followed by digits is accepted, so "+41" gives 42 and "-5" gives -4.
    // Spaces, quotes, a fraction, two signs or an empty text fail, and the int64 maximum plus one
    // overflows.
    const Case cases[] = {
        {"+41", 42, ""},
        {"-5", -4, ""},
        {" 7", std::nullopt, "the cached value of `n` isn't an integer"},
        {"", std::nullopt, "the cached value of `n` isn't an integer"},
        {"\"7\"", std::nullopt, "the cached value of `n` isn't an integer"},
        {"7.0", std::nullopt, "the cached value of `n` isn't an integer"},
        {"+-7", std::nullopt, "the cached value of `n` isn't an integer"},
        {std::to_string(std::numeric_limits<std::int64_t>::max()), std::nullopt,
         "incrementing the cached value of `n` overflows"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.text);
        auto sum = app.run(increment_text(item.text));
        if (item.error.empty()) {
            ASSERT_TRUE(sum) << sum.error().to_string();
            EXPECT_EQ(*sum, item.sum);
        } else {
            ASSERT_FALSE(sum);
            EXPECT_EQ(sum.error().to_string(), item.error);
            // Both kinds of failure report status 500, and `store::is_unusable` holds for them.
            EXPECT_EQ(sum.error().status(), 500);
            EXPECT_TRUE(store::is_unusable(sum.error()));
        }
    }
}

task::Task<void> put_keys(MemoryStore& store, std::string prefix, int count, store::Ttl ttl) {
    for (int index = 0; index < count; ++index) {
        auto put = store.put(prefix + std::to_string(index), "v", ttl);
        (void)co_await std::move(put);
    }
}

TEST(MemoryStore, SweepsAtThe64thWriteOfANewStore) {
    testkit::App app = fakes::cache_app();
    MemoryStore store;
    app.run(put_keys(store, "old", 63, 1s));
    // Expired entries still count in `held` until a sweep removes them; time passing alone removes
    // nothing.
    app.move_by(1s);
    EXPECT_EQ(store.held(), 63u);
    // The 64th write sweeps the 63 expired entries away and keeps only itself.
    app.run(put_keys(store, "new", 1, 10s));
    EXPECT_EQ(store.held(), 1u);
}

task::Task<void> take_locks(MemoryStore& store, int count) {
    for (int index = 0; index < count; ++index) {
        auto acquire = store.acquire_lock("lock" + std::to_string(index), "owner", 1h);
        (void)co_await std::move(acquire);
    }
}

TEST(MemoryStore, SweepsAfterAsManyWritesAsTheLastSweepLeftEvenUnderNewKeys) {
    testkit::App app = fakes::cache_app();
    MemoryStore store;
    // Locks count as items but not as writes: the 64th write sweeps and leaves 100 items.
    app.run(take_locks(store, 36));
    // The 64th put sweeps with nothing expired, leaving 36 locks plus 64 entries, so the next
    // sweep waits for 100 more writes.
    app.run(put_keys(store, "live", 64, 1h));
    app.run(put_keys(store, "short", 50, 1s));
    app.move_by(2s);
    // The 50 short entries and these 49 make 99 writes since the sweep, one short of the
    // threshold, so the expired entries remain.
    app.run(put_keys(store, "fresh", 49, 1h));
    EXPECT_EQ(store.held(), 100u + 50u + 49u);
    // The 100th write since that sweep, under a new key, sweeps the 50 expired entries.
    app.run(put_keys(store, "last", 1, 1h));
    EXPECT_EQ(store.held(), 100u + 49u + 1u);
}

task::Task<Result<std::optional<std::string>>> put_then_get(MemoryStore& store, store::Ttl ttl) {
    auto put = store.put("k", "v", ttl);
    (void)co_await std::move(put);
    auto get = store.get("k");
    co_return co_await std::move(get);
}

TEST(MemoryStore, KeepsAnEntryWhoseExpiryCantBeRepresented) {
    testkit::App app = fakes::cache_app();
    MemoryStore store;
    EXPECT_EQ(*app.run(put_then_get(store, store::Ttl::max())), "v");
    // Moves the clock by about 200 years, far past any ordinary expiry, yet the entry with the
    // maximum time to live is still read.
    app.move_by(std::chrono::hours(24 * 365 * 200));
    auto get = store.get("k");
    EXPECT_EQ(*app.run(std::move(get)), "v");
}

}  // namespace
}  // namespace halvern::cache
