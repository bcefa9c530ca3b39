/*
 * Tests the Migrations registry against SQLite. run_pending sorts the registered migrations by
 * name, runs those not yet recorded in the migrations table and records them under one new batch.
 * A failure stops the run and rolls back that migration's schema changes and its record. The
 * registry tests cover duplicate reporting across merged registries, the fingerprints and unit
 * flag that merging collects, and declared migrations grouped by a key and named after their
 * files.
 */
#include <halvern/db/migrations.hpp>
#include <halvern/testkit/run.hpp>

#include <halvern/testkit/temp_database.hpp>

#include <fmt/format.h>

namespace halvern::db::migrations {
namespace {

using schema::blueprint::Blueprint;

task::Task<Result<void>> create_a(AnyTransaction& tx) {
    co_return co_await tx.schema().create("a", [](Blueprint& t) { t.id(); });
}
task::Task<Result<void>> create_b(AnyTransaction& tx) {
    co_return co_await tx.schema().create("b", [](Blueprint& t) { t.id(); });
}
// Names the line of the alter call below: 184 + 5 = 189, where the failing statement sits.
constexpr std::uint_least32_t kFailingLine = __LINE__ + 5;
// Makes a table, then fails: neither the table nor the row may stay.
task::Task<Result<void>> half_done(AnyTransaction& tx) {
    auto made = co_await tx.schema().create("half", [](Blueprint& t) { t.id(); });
    // Returns the creation error at once, so the alter is only tried once the table exists.
    if (!made) co_return made;
    // Altering a table that does not exist fails inside the migration's transaction, so the `half`
    // table made above is rolled back too.
    co_return co_await tx.schema().alter("missing", [](Blueprint& t) { t.drop_column({"x"}); });  // kFailingLine
}
// Used through Migration::on, so it receives a connection rather than a transaction; the driver
// error is passed on unchanged.
task::Task<Result<void>> on_connection(AnyConnection connection) {
    auto done = co_await connection.query("create table c (id integer)").execute();
    if (!done) co_return std::unexpected(std::move(done).error());
    co_return Result<void>{};
}

// Names sort as 0001, 0002, 0003, which fixes the run order whatever order a registry lists them
// in.
const Migration kFirst = Migration::transactional("0001_a", &create_a);
const Migration kSecond = Migration::transactional("0002_half", &half_done);
const Migration kThird = Migration::transactional("0003_b", &create_b);

class MigrationsRunner : public testkit::TempDatabase {
protected:
    AnyConnection connection() {
        // Kept in manager_ so the manager lives as long as the fixture, beyond the returned
        // connection.
        manager_ = manager();
        return *manager_->connection("main");
    }
    std::shared_ptr<DatabaseManager> manager_;
};

// Expectations are texts: g++ 12 can't keep an initializer list of strings in a coroutine frame.
std::string show(const std::vector<Ran>& rows) {
    std::string out;
    // Formats rows as "name:batch" separated by spaces, for example "0001_a:1 0002_c:1".
    for (const Ran& row : rows) out += (out.empty() ? "" : " ") + row.migration + ":" + std::to_string(row.batch);
    return out;
}

task::Task<std::string> tables(AnyConnection db) {
    auto names = co_await db.query("select name from sqlite_master where type = 'table' and name not like 'sqlite_%' "
                                   "order by name")
                     .fetch_all_as<std::string>();
    EXPECT_TRUE(names) << names.error().to_string();
    std::string out;
    // A failed query counts as no tables and gives "".
    for (const std::string& name : names.value_or(std::vector<std::string>{})) out += (out.empty() ? "" : ",") + name;
    co_return out;
}

task::Task<void> runs_in_name_order_once(AnyConnection db, const Migrations& registry) {
    auto seen = co_await Migrations::ran(db);
    EXPECT_TRUE(seen && seen->empty());
    EXPECT_EQ(co_await tables(db), "") << "reading never creates the table";

    std::vector<std::string> order;
    // The callback gets each migration's name, so `order` records the sequence in which they ran.
    auto ran = co_await registry.run_pending(db, [&](std::string_view name) { order.emplace_back(name); });
    EXPECT_EQ(ran.value_or(0), 3u) << (ran ? "" : ran.error().to_string());
    EXPECT_EQ(fmt::format("{}", fmt::join(order, " ")), "0001_a 0002_c 0003_b");
    auto rows = co_await Migrations::ran(db);
    // All three share batch 1, even though one of them runs on a connection.
    EXPECT_EQ(show(rows.value_or(std::vector<Ran>{})), "0001_a:1 0002_c:1 0003_b:1");

    // An empty callback is accepted; value_or(99) keeps a failed call from passing as 0.
    auto again = co_await registry.run_pending(db, {});
    EXPECT_EQ(again.value_or(99), 0u);
    EXPECT_EQ((co_await Migrations::ran(db)).value_or(std::vector<Ran>{}).size(), 3u);
    EXPECT_TRUE((co_await Migrations::has_run(db)).value_or(false));
}

TEST_F(MigrationsRunner, RunsPendingInNameOrderAsOneBatchAndSkipsWhatRan) {
    // The second argument is the registry's fingerprint and the third its unit flag, as the merge
    // test below reads them back.
    const Migrations registry({kThird, kFirst, Migration::on("0002_c", &on_connection)}, 1, false);
    testkit::run(runs_in_name_order_once(connection(), registry));
}

task::Task<void> continues_batches(AnyConnection db, const Migrations& registry) {
    auto table = co_await Migrations::ensure_table(db);
    EXPECT_TRUE(table);
    // 'gone' is not registered anywhere and '0001_a' is recorded under batch 2; the highest batch
    // is 7.
    auto rows_in = co_await db.query("insert into migrations (migration, batch) values ('gone', 7), ('0001_a', 2)").execute();
    EXPECT_TRUE(rows_in);
    auto ran = co_await registry.run_pending(db, {});
    EXPECT_EQ(ran.value_or(0), 1u);
    auto rows = co_await Migrations::ran(db);
    // The new batch is 7 + 1 = 8, taken from every row including the unregistered one. Rows come
    // back in insertion order, not name order.
    EXPECT_EQ(show(rows.value_or(std::vector<Ran>{})), "0001_a:2 gone:7 0003_b:8");
    EXPECT_EQ(co_await tables(db), "b,migrations") << "0001_a was recorded, so not run";
}

TEST_F(MigrationsRunner, NextBatchFollowsEveryRowAndRecordedNamesAreSkipped) {
    const Migrations registry({kThird, kFirst}, 1, false);
    testkit::run(continues_batches(connection(), registry));
}

task::Task<void> stops_at_failure(AnyConnection db, const Migrations& registry) {
    auto ran = co_await registry.run_pending(db, {});
    EXPECT_FALSE(ran);
    if (ran) co_return;
    // The message names the migration, then the driver's error with its connection, driver and
    // SQL.
    EXPECT_EQ(ran.error().to_string(),
              "migration `0002_half` failed: no such table: main.missing (Connection: main, Driver: SQLite, SQL: alter "
              "table `main`.`missing` drop column `x`)");
    EXPECT_EQ(ran.error().location().value_or(std::source_location()).line(), kFailingLine)
        << "the error points at the migration's own line";
    auto rows = co_await Migrations::ran(db);
    // Only the first migration's record remains; the failed one left no row and the third never
    // ran.
    EXPECT_EQ(show(rows.value_or(std::vector<Ran>{})), "0001_a:1");
    EXPECT_EQ(co_await tables(db), "a,migrations")
        << "the failing migration's table is rolled back and the third never ran";
}

// Registered out of name order; sorting still runs 0001_a first and stops at 0002_half.
TEST_F(MigrationsRunner, FailingMigrationLeavesNothingAndStopsTheRun) { const Migrations registry({kThird, kSecond, kFirst}, 1, false);
    testkit::run(stops_at_failure(connection(), registry)); }

TEST(MigrationsRegistry, ReportsEachDuplicatedNameOnceInOrder) {
    const Migration b = Migration::transactional("b", &create_b);
    const Migration a = Migration::transactional("a", &create_a);
    // `b` is registered twice and reported once.
    Migrations registry({b, a, b}, 1, false);
    EXPECT_EQ(registry.duplicates(), "migrations are registered more than once: `b`");
    registry.merge(Migrations({a, kFirst}, 2, true));
    // After the merge, `a` and `b` are both duplicated. They are listed in name order, even though
    // the second `b` comes before the second `a` in registration order.
    EXPECT_EQ(registry.duplicates(), "migrations are registered more than once: `a`, `b`");
    // Merging keeps each registry's fingerprint in merge order, and the merged unit flag is true
    // once a unit registry is merged in.
    EXPECT_EQ(registry.fingerprints(), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_TRUE(registry.unit());
    EXPECT_EQ(Migrations({b, a}, 1, false).duplicates(), std::nullopt);
}

}  // namespace
}  // namespace halvern::db::migrations

// Declared the way migration files are: named after this file, with a function of its own (the
// second one, in declared_migration_test.cpp, is also called `migrate`).
HALVERN_MIGRATION_IN("migrations-test", migrate, tx) {
    // Shares the group key and the function name `migrate` with the other file's declaration; the
    // two do not clash.
    co_return co_await tx.schema().create("declared", [](halvern::db::schema::blueprint::Blueprint& table) { table.id(); });
}

namespace halvern::db::migrations {
namespace {

TEST(MigrationsRegistry, DeclaredMigrationsAreNamedAfterTheirFile) {
    // Collects every migration declared under this key, named after its file stem and sorted by
    // name, with the given fingerprint. An unknown key gives an empty registry.
    const Migrations registry = Migrations::declared("migrations-test", 42);
    ASSERT_EQ(registry.migrations().size(), 2u);
    EXPECT_EQ(registry.migrations()[0].name, "declared_migration_test");
    EXPECT_EQ(registry.migrations()[1].name, "migrations_test");
    EXPECT_EQ(registry.migrations()[0].kind, MigrationKind::in_transaction);
    EXPECT_EQ(registry.fingerprints(), std::vector<std::uint64_t>{42});
    EXPECT_TRUE(Migrations::declared("nobody", 1).migrations().empty());
}

}  // namespace
}  // namespace halvern::db::migrations
