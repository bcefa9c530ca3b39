/*
 * Checks the database flag store over `FeatureApp`'s SQLite file, and how `Store::from_config`
 * picks a driver. The hook passed to `fail_statements` sees each statement's SQL before it runs.
 * The tests use it to act as a concurrent writer, changing rows through a separate raw connection,
 * or to count placeholders, and always return `std::nullopt` so the store's own statement still
 * runs. The hook applies only while the returned scope object is alive. The config tests check the
 * error text, the 500 status, whether a `Store` binding was registered, and that a replacement
 * driver builds once, lazily.
 */
#include <halvern/feature/store/database.hpp>
#include <halvern/feature/store/store.hpp>

#include <halvern/config/features.hpp>
#include <halvern/container/bindings.hpp>

#include "support/feature_app.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace halvern::feature::store {
namespace {

using fakes::FeatureApp;

// Lowercases only the SQL side, so `word` must already be lowercase: "INSERT into" matches
// "insert". No word boundary is checked, so "inserted" matches as well.
bool starts_with_word(std::string_view sql, std::string_view word) {
    if (sql.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(sql[i])) != word[i]) return false;
    }
    return true;
}

// Another process that, for `rounds` rounds, stores the pair just before each insert and deletes
// it just before each read that follows.
std::string race_get_or_insert(int rounds) {
    // The store's `get_or_insert` is expected to insert if absent, then read the pair back.
    FeatureApp feature;
    auto store = feature.database_store();
    std::atomic<int> left{rounds};
    auto racing = feature.fail_statements([&](std::string_view sql) -> std::optional<db::sqlite::DriverError> {
        // Once `left` reaches zero the hook stops interfering, so the next attempt inserts "mine"
        // normally.
        if (left.load() <= 0) return std::nullopt;
        if (starts_with_word(sql, "insert")) {
            // Goes through `sql`, a separate sqlite3 connection, before the store's insert runs,
            // so the store finds the pair already taken.
            feature.sql("insert into features values ('x', 's', 'theirs', '2026-01-01', '2026-01-01')");
        } else if (starts_with_word(sql, "select")) {
            // Empties the table just before the store reads the pair back, so the read finds
            // nothing. Each such read counts as one raced round.
            feature.sql("delete from features");
            --left;
        }
        return std::nullopt;
    });
    auto stored = feature.run(store->get_or_insert("x", "s", "mine"));
    if (!stored) return "error: " + stored.error().to_string();
    // E.g. "none / mine": "none" is `get_or_insert`'s answer when it stored the caller's value,
    // then the values left in the table.
    return fmt::format("{} / {}", stored->value_or("none"), fmt::join(feature.sql("select value from features"), ","));
}

TEST(DatabaseStoreGetOrInsert, TriesThreeTimesWhileAnotherProcessDeletesTheRow) {
    // Two raced rounds leave a third attempt that succeeds. Three raced rounds use up every
    // attempt and give the error.
    EXPECT_EQ(race_get_or_insert(2), "none / mine");
    EXPECT_EQ(race_get_or_insert(3), "error: can't store the `x` feature's value for `s`: another process keeps deleting it");
}

TEST(DatabaseStore, NamesAMissingTableAndKeepsTheCause) {
    // `false` skips creating the table, so each store call hits the missing-table error.
    FeatureApp feature(false);
    auto store = feature.database_store();
    auto stored = feature.run(store->stored());
    ASSERT_FALSE(stored);
    const std::string text = stored.error().to_string();
    // The message names the table and two remedies, then keeps the driver's own "no such table"
    // text after the last colon.
    EXPECT_TRUE(text.starts_with("the feature store's table `features` doesn't exist; create it in a migration "
                                 "(`halvern::feature::store::create_table`) or set `FEATURE_STORE=memory`: no such "
                                 "table: features"))
        << text;
    auto inserted = feature.run(store->get_or_insert("a", "s", "1"));
    ASSERT_FALSE(inserted);
    EXPECT_TRUE(inserted.error().to_string().starts_with("the feature store's table `features` doesn't exist"));
}

TEST(DatabaseStore, BindsAtMostAThousandValuesPerStatement) {
    FeatureApp feature;
    auto store = feature.database_store();
    std::vector<std::string> names;
    // Names "flag0000" to "flag1499", zero-padded, all seeded under scope s2 by one raw insert.
    for (int i = 0; i < 1500; ++i) names.push_back(fmt::format("flag{:04}", i));
    std::vector<std::string> rows;
    for (const std::string& name : names) rows.push_back(fmt::format("('{}', 's2', '1', '2026-01-01', '2026-01-01')", name));
    feature.sql(fmt::format("insert into features values {}", fmt::join(rows, ",")));
    std::mutex mutex;
    std::vector<std::size_t> bound;
    auto counting = feature.fail_statements([&](std::string_view sql) -> std::optional<db::sqlite::DriverError> {
        std::lock_guard lock(mutex);
        // A statement's '?' count is taken as the number of values it binds.
        bound.push_back(static_cast<std::size_t>(std::count(sql.begin(), sql.end(), '?')));
        return std::nullopt;
    });
    const std::vector<std::string_view> name_views(names.begin(), names.end());
    const std::vector<std::string_view> scopes = {"s1", "s2", "s3"};
    auto values = feature.run(store->values(name_views, scopes));
    ASSERT_TRUE(values);
    EXPECT_EQ(values->size(), 1500u);
    // 1500 names plus three scopes can't fit in one statement under `kMaxBoundValues`, so the
    // store splits the read into two statements.
    EXPECT_EQ(bound.size(), 2u);
    bound.clear();
    // Purging the first 1200 names also takes two delete statements and leaves 300 rows.
    auto purged = feature.run(store->purge(std::vector<std::string_view>(name_views.begin(), name_views.begin() + 1200)));
    ASSERT_TRUE(purged);
    EXPECT_EQ(bound.size(), 2u);
    // Only the purge's statements are checked here, since `bound` was cleared after the read.
    for (std::size_t count : bound) EXPECT_LE(count, kMaxBoundValues);
    EXPECT_EQ(feature.sql("select count(*) from features"), std::vector<std::string>{"300"});
}

struct ChoiceCase {
    std::string_view label;
    config::features::FeatureStore store;
    std::string_view table;
    // A non-empty `problem` is the exact error text, and means no `Store` binding is expected.
    std::string_view problem;  // empty: the store is registered
};

TEST(StoreFromConfig, PicksTheDriverOrSaysWhy) {
    using Kind = config::features::FeatureStore::Kind;
    const ChoiceCase cases[] = {
        {"memory", {Kind::memory, {}}, "bad-name", ""},
        {"database", {Kind::database, {}}, "app.features", ""},
        {"array", {Kind::custom, "array"}, "features",
         "the feature store `array` isn't registered: the in-memory store is `memory`"},
        {"redis", {Kind::custom, "redis"}, "features", "the feature store `redis` isn't registered"},
        {"table", {Kind::database, {}}, "bad-name",
         "the feature table `bad-name` must be letters, digits and underscores, optionally schema-qualified"},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.label);
        config::features::Features settings;
        settings.store = c.store;
        settings.table = std::string(c.table);
        container::bindings::Bindings services;
        auto chosen = Store::from_config(Drivers::defaults(), settings, services);
        EXPECT_EQ(chosen ? std::string() : chosen.error().to_string(), c.problem);
        // Every failure must carry status 500. A success maps to 500 so the comparison still
        // holds.
        EXPECT_EQ(chosen.has_value() ? 500 : chosen.error().status(), 500);
        EXPECT_EQ(services.has<Store>(), c.problem.empty());
    }
    config::features::Features settings;
    container::bindings::Bindings services;
    // With no drivers at all, the default settings ask for the `database` store, and the error
    // lists the database driver features.
    Drivers none;
    EXPECT_EQ(Store::from_config(std::move(none), settings, services).error().to_string(),
              "the `database` feature store needs a database driver feature: `database-sqlite`, `database-postgres` "
              "or `database-mysql`");
}

// A driver the application registers in place of the built-in one of its name.
class CountingDriver final : public Driver {
public:
    // Counts builds in a counter the test keeps, then delegates to `MemoryDriver` so the resolved
    // store works.
    explicit CountingDriver(std::shared_ptr<std::atomic<int>> builds) : builds_(std::move(builds)) {}
    task::Task<Result<FlagStorePtr>> build(container::services::Builder services) const override {
        ++*builds_;
        co_return co_await MemoryDriver().build(std::move(services));
    }

private:
    std::shared_ptr<std::atomic<int>> builds_;
};

TEST(StoreFromConfig, ARegisteredDriverReplacesTheBuiltInOneAndBuildsOnFirstUse) {
    auto builds = std::make_shared<std::atomic<int>>(0);
    Drivers drivers = Drivers::defaults();
    // Registering under "database" replaces the built-in driver `Drivers::defaults` supplies under
    // that name.
    drivers.register_driver("database", std::make_shared<CountingDriver>(builds));
    container::bindings::Bindings services;
    // `from_config` only registers the binding, so nothing has been built yet.
    ASSERT_TRUE(Store::from_config(std::move(drivers), config::features::Features{}, services));
    EXPECT_EQ(builds->load(), 0);
    testkit::App app(testkit::AppParts{.bindings = std::move(services)});
    auto first = app.run(app.services().resolve<Store>());
    auto second = app.run(app.services().resolve<Store>());
    ASSERT_TRUE(first && second);
    // Both resolves return the same store and the driver ran once, on the first resolve.
    EXPECT_EQ(first->get(), second->get());
    EXPECT_EQ(builds->load(), 1);
}

}  // namespace
}  // namespace halvern::feature::store
