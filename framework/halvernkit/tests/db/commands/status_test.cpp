/*
 * Tests the `Status` listing, built from three sources: registered migrations, rows in the
 * migrations table and whether a schema dump exists. The fixture's `listing` creates one SQLite
 * file per case under a shared temporary directory and inserts the recorded rows when there are
 * any. It then registers no-op migrations under the given names, runs `Status::run` and returns
 * standard output and standard error joined by `|`. The last test calls the static `row` and
 * `pending_label` helpers directly.
 */
#include <halvern/db/commands/migrate.hpp>

#include <halvern/console/console.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/migrations.hpp>
#include <halvern/db/migrations/schema_dump.hpp>
#include <halvern/db/neutral/query.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <gtest/gtest.h>

#include <utility>

namespace halvern::db::commands {
namespace {

using migrations::Migration;
using migrations::Migrations;
using migrations::schema_dump::SchemaDumps;

// No-op body. Status only lists migrations, so what they do never matters here.
task::Task<Result<void>> nothing(AnyTransaction&) { co_return Result<void>{}; }

struct StatusCase {
    const char* what;
    std::vector<std::string_view> registered;
    std::vector<std::pair<std::string, int>> recorded;  // none: no table at all
    bool dump;
    std::string output;  // standard output, then standard error
};

class MigrateStatus : public ::testing::Test {
protected:
    // One directory serves the whole fixture. Each case's database file is named after `what`, so
    // case names must be distinct.
    testkit::TempDir dir{"halvern-migrate-status"};

    std::string listing(const StatusCase& c) {
        config::database::Database database;
        database.default_ = "main";
        database.connection("main", config::database::Connection::url("sqlite://" + (dir.path() / c.what).string()));
        auto manager = DatabaseManager::make(dir.path(), database);
        auto connection = *manager->connection("main");
        // An empty `recorded` list leaves no migrations table at all. That is how a case models a
        // database that never ran a migration.
        if (!c.recorded.empty()) {
            EXPECT_TRUE(testkit::run(Migrations::ensure_table(connection)));
            for (const auto& [name, batch] : c.recorded) {
                // Name and batch are bound as parameters, and the batch is widened to
                // `std::int64_t` for the bind.
                EXPECT_TRUE(testkit::run(connection.query("INSERT INTO migrations (migration, batch) VALUES (?, ?)")
                                             .bind(name)
                                             .bind(std::int64_t{batch})
                                             .execute()));
            }
        }
        std::vector<Migration> list;
        for (auto name : c.registered) list.push_back(Migration::transactional(name, &nothing));
        const Migrations registered(std::move(list), 1, false);
        // Status never executes the dump's text; only a dump file for the `main` connection being
        // present matters.
        const std::pair<std::string_view, std::string_view> files[] = {{"main-schema.sql", "CREATE TABLE t (id);"}};
        const SchemaDumps dumps = c.dump ? SchemaDumps::from_files(files) : SchemaDumps{};

        auto console = halvern::console::Console::capturing();
        // Every case, including an empty registry, must succeed with exit code 0.
        auto outcome = testkit::run(Status{}.run(*manager, registered, dumps, dir.path(), console));
        EXPECT_TRUE(outcome) << outcome.error().to_string();
        if (outcome) {
            EXPECT_EQ(*outcome, 0);
        }
        auto [out, err] = std::move(console).into_output();
        return out + "|" + err;
    }
};

// Rows are sorted by name whatever the registration order. A pending name that sorts before a ran
// one is "pending, out of order". A recorded name that isn't registered shows "ran, not
// registered", unless a dump exists. In that case such rows are only counted: x and y give "2
// migrations are squashed". A name recorded in batches 1 and 3 appears once, with 3. Each column
// is as wide as its widest cell plus two spaces: "Status" pads to 9 next to "pending".
TEST_F(MigrateStatus, ListsRegisteredAndRecordedMigrationsInNameOrder) {
    const std::vector<StatusCase> cases{
        {"fresh", {"b", "a"}, {}, false, "Migration  Batch  Status   \na                 pending  \nb                 pending  \n|"},
        {"out-of-order", {"a", "b", "c"}, {{"c", 1}}, false,
         "Migration  Batch  Status                 \n"
         "a                 pending, out of order  \n"
         "b                 pending, out of order  \n"
         "c          1      ran                    \n|"},
        {"unregistered", {"a"}, {{"x", 2}, {"a", 1}}, false,
         "Migration  Batch  Status               \na          1      ran                  \nx          2      ran, not registered  \n|"},
        {"squashed", {"a"}, {{"x", 1}, {"y", 1}, {"a", 2}}, true,
         "Migration  Batch  Status  \na          2      ran     \n|\n2 migrations are squashed into the schema dump.\n"},
        {"twice", {"a"}, {{"a", 1}, {"a", 3}}, false, "Migration  Batch  Status  \na          3      ran     \n|"},
        {"empty", {}, {}, false, "|No migrations found.\n"},
        {"only-squashed", {}, {{"x", 1}}, true, "|1 migration is squashed into the schema dump.\n"},
    };
    for (const StatusCase& c : cases) EXPECT_EQ(listing(c), c.output) << c.what;
}

// Status on a database without a migrations table must not create one. The listing only has to
// start with the header. A second manager on the same file then sees `Migrations::ran` succeed and
// `sqlite_master` still empty.
TEST_F(MigrateStatus, NeverCreatesTheTable) {
    EXPECT_EQ(listing({"untouched", {"a"}, {}, false, ""}).substr(0, 9), "Migration");
    config::database::Database database;
    database.default_ = "main";
    database.connection("main", config::database::Connection::url("sqlite://" + (dir.path() / "untouched").string()));
    auto manager = DatabaseManager::make(dir.path(), database);
    auto ran = testkit::run(Migrations::ran(*manager->connection("main")));
    ASSERT_TRUE(ran);
    auto tables = testkit::run(manager->connection("main")->query("SELECT count(*) FROM sqlite_master").fetch_optional_as<std::int64_t>());
    ASSERT_TRUE(tables) << tables.error().to_string();
    EXPECT_EQ(*tables, std::optional<std::int64_t>(0));
}

// Colour goes only on the third cell, the status, and never with `ColorMode::none`. A "ran" row
// and a "pending" row get different colours.
TEST(MigrateStatusRow, ColoursOnlyTheStatusAndOnlyWithColours) {
    using halvern::console::color::ColorMode;
    const Status::Listed ran{"a", "1", "ran"};
    const Status::Listed pending{"b", "", "pending"};
    auto plain = Status::row(ran, ColorMode::none);
    EXPECT_FALSE(plain[2].colour.has_value());
    auto green = Status::row(ran, ColorMode::true_color);
    auto amber = Status::row(pending, ColorMode::true_color);
    ASSERT_TRUE(green[2].colour && amber[2].colour);
    EXPECT_FALSE(green[0].colour || green[1].colour);
    EXPECT_NE(*green[2].colour, *amber[2].colour);
    // A pending "a" sorts before the first argument "b" and is out of order. "b" after "a" is
    // plain pending, and so is any name when the first argument is empty.
    EXPECT_EQ(Status::pending_label(std::string_view("b"), "a"), "pending, out of order");
    EXPECT_EQ(Status::pending_label(std::string_view("a"), "b"), "pending");
    EXPECT_EQ(Status::pending_label(std::nullopt, "a"), "pending");
}

}  // namespace
}  // namespace halvern::db::commands
