/*
 * Tests the database-backed cache store against a fake app that owns a clock, a database and a
 * coroutine runner. Each test seeds rows with raw SQL through `fill` or `app.sql`, drives one
 * store operation to completion with `app.run`, then checks the answer, the row counts or the
 * captured trace events. The coroutine wrappers take the store as a `shared_ptr` parameter, so the
 * store stays alive for as long as the awaited operation runs. The tests cover expiration
 * rounding, pruning of both tables, a delete that fails during a read, background prune start-up,
 * bulk writes and reads, and table-name checks.
 */
#include <halvern/cache/database.hpp>
#include <halvern/db/neutral/civil.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/trace/capture.hpp>

#include "support/cache/cache_database.hpp"

#include <gtest/gtest.h>

namespace halvern::cache {
namespace {

using namespace std::chrono_literals;

TEST(DatabaseStoreExpiration, RoundsUpToThePrecisionAndStopsAtTheLatestTimestamp) {
    fakes::CacheDatabase app;
    // The expected values below show the clock then reads 1 800 000 000.25 s, so every expiration
    // starts from a 250 000 000 ns fraction before rounding.
    app.move_by(250ms);
    // Runs `expiration_after` inside a task driven by `app.run`, the same way the store's own
    // operations are driven, and hands back the timestamp it returns.
    const auto at = [&](store::Ttl ttl, std::uint8_t precision) {
        return app.run([](store::Ttl t, std::uint8_t p) -> task::Task<db::neutral::Timestamp> {
            co_return database::expiration_after(t, p);
        }(ttl, precision));
    };
    // At precision 0 the 0.25 s fraction rounds up to the next whole second: …000.25 becomes
    // …001.0.
    EXPECT_EQ(at(0s, 0), (db::neutral::Timestamp{1'800'000'001, 0}));
    // 0.25 s + 0.0015 s = 0.2515 s, which at 3 digits rounds up to 0.252 s.
    EXPECT_EQ(at(1500us, 3), (db::neutral::Timestamp{1'800'000'000, 252'000'000}));
    // 10.25 s already fits in 6 digits, so nothing is rounded.
    EXPECT_EQ(at(10s, 6), (db::neutral::Timestamp{1'800'000'010, 250'000'000}));
    // The largest TTL doesn't wrap around; the result stops at one fixed latest timestamp with
    // every nanosecond digit at 9.
    EXPECT_EQ(at(store::Ttl::max(), 6), (db::neutral::Timestamp{253'402'207'200, 999'999'999}));
}

// Inserts `expired` rows keyed k1..kN that expired long ago, with the numbers made by a recursive
// CTE counting from 1 up to `expired`. It then adds one row `live` that expires far in the future,
// so the table has three columns of key, value and expiration.
void fill(const fakes::CacheDatabase& app, const std::string& table, int expired) {
    app.sql(fmt::format("with recursive n(i) as (select 1 union all select i + 1 from n where i < {}) "
                        "insert into {} select 'k' || i, 'v', '2000-01-01T00:00:00+00:00' from n",
                        expired, table));
    app.sql(fmt::format("insert into {} values ('live', 'v', '9999-01-01T00:00:00+00:00')", table));
}

// The operation is created before it is awaited, and the store pointer lives in the coroutine
// frame until the awaited result is returned.
task::Task<Result<bool>> prune(std::shared_ptr<database::DatabaseStore> store) {
    auto operation = store->prune();
    co_return co_await std::move(operation);
}

// Each size gets a fresh app. After one prune, only the `live` row may remain in the cache table,
// and the same holds for the lock table with its 3 expired rows.
TEST(DatabaseStore, PrunesExpiredRowsOfBothTablesInBatches) {
    for (int expired : {2500, 1000}) {
        SCOPED_TRACE(expired);
        fakes::CacheDatabase app;
        fill(app, "cache", expired);
        fill(app, "cache_locks", 3);
        // `Result<bool>` must hold a value, and that value must be true.
        EXPECT_TRUE(*app.run(prune(app.store())));
        EXPECT_EQ(app.count("cache"), 1);
        EXPECT_EQ(app.count("cache_locks"), 1);
    }
}

task::Task<Result<std::optional<std::string>>> get(std::shared_ptr<database::DatabaseStore> store, std::string key) {
    auto operation = store->get(std::move(key));
    co_return co_await std::move(operation);
}

// The trigger aborts every DELETE on `cache`, so reading the expired key k1 can't remove its row.
// The store must still answer a plain miss rather than an error, and log exactly one warning under
// `halvern::cache::database`.
TEST(DatabaseStore, AnExpiredRowThatCantBeDeletedIsAMissWithAWarning) {
    trace::fakes::Capture capture;
    fakes::CacheDatabase app;
    fill(app, "cache", 1);
    app.sql("create trigger keep before delete on cache begin select raise(abort, 'kept'); end");
    auto answer = app.run(get(app.store(), "k1"));
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(*answer, std::nullopt);
    auto warnings = capture.events("halvern::cache::database");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, trace::Level::warn);
}

// Each `put` is awaited before the next starts. The 200 sleeps of 5 ms add up to about one second
// of waiting.
task::Task<void> two_writes_then_wait(std::shared_ptr<database::DatabaseStore> store) {
    for (const char* key : {"a", "b"}) {
        auto put = store->put(key, "v", 1h);
        EXPECT_TRUE(co_await std::move(put));
    }
    // The prune runs in the background; give it the moments it needs.
    for (int wait = 0; wait < 200; ++wait) co_await task::sleep_for(5ms);
}

// Before the writes there are 5 expired rows and 1 live row, and the two puts add 2 more. After
// the single prune, 1 live + 2 written = 3 rows remain.
TEST(DatabaseStore, TwoWritesInOneSecondStartOneBackgroundPrune) {
    fakes::CacheDatabase app;
    fill(app, "cache", 5);
    auto store = app.store();
    app.run(two_writes_then_wait(store));
    EXPECT_EQ(store->prunes_started(), 1u);
    EXPECT_EQ(app.count("cache"), 3) << "the expired rows are gone, the live row and the two writes stay";
    EXPECT_EQ(app.count("cache_locks"), 1) << "the prune's lock stays until it expires";
}

// Writes `count` pairs k0..k{count-1}, each with its index as the value. It then reads the same
// keys plus one `absent` key, which has no row. A failed write is returned as its error before any
// read is tried.
task::Task<Result<std::vector<std::optional<std::string>>>> write_and_read_many(
    std::shared_ptr<database::DatabaseStore> store, int count) {
    std::vector<store::Pair> pairs;
    std::vector<std::string> keys;
    for (int index = 0; index < count; ++index) {
        pairs.emplace_back("k" + std::to_string(index), std::to_string(index));
        keys.push_back("k" + std::to_string(index));
    }
    keys.push_back("absent");
    auto put = store->put_many(std::move(pairs), 1h);
    if (auto written = co_await std::move(put); !written) co_return std::unexpected(std::move(written).error());
    auto many = store->many(std::move(keys));
    co_return co_await std::move(many);
}

// With 40 000 keys the answer keeps key order: index 39 999 holds "39999", and slot 40 000, for
// `absent`, is empty.
TEST(DatabaseStore, WritesAndReadsMoreKeysThanOneStatementMayBind) {
    fakes::CacheDatabase app;
    auto values = app.run(write_and_read_many(app.store(), 40'000));
    ASSERT_TRUE(values) << values.error().to_string();
    ASSERT_EQ(values->size(), 40'001u);
    EXPECT_EQ((*values)[39'999], "39999");
    EXPECT_EQ(values->back(), std::nullopt);
    EXPECT_EQ(app.count("cache"), 40'000);
}

// `make` gets a null database handle, so the table name is checked without any connection. A
// dotted schema-qualified name passes, while the hyphen in `cache-table` is refused.
TEST(DatabaseStore, RefusesTableNamesThatArentIdentifiers) {
    fakes::CacheDatabase app;
    config::cache::DatabaseCache settings;
    settings.table = "public.cache";
    EXPECT_TRUE(database::DatabaseStore::make(nullptr, settings));
    settings.table = "cache-table";
    auto refused = database::DatabaseStore::make(nullptr, settings);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "the cache table `cache-table` must be letters, digits and underscores, optionally schema-qualified");
}

}  // namespace
}  // namespace halvern::cache
