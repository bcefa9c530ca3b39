/*
 * Exercises the migrate command in three ways. The first two tests call `migrate` directly on one
 * SQLite connection, one of them with a schema dump that fails. The third calls `run_migrate` with
 * options over a manager that has two connections. Each case gets its own temporary directory, a
 * `main` connection pointing at a file inside it and its own `Migrations` list, so no two cases
 * share a database. Output comes from a capturing console and is compared as standard output
 * followed by standard error.
 */
#include <halvern/db/commands/migrate.hpp>

#include <halvern/console/console.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/migrations.hpp>
#include <halvern/db/migrations/schema_dump.hpp>
#include <halvern/db/neutral/query.hpp>
#include <halvern/db/neutral/transaction.hpp>
#include <halvern/db/schema/blueprint.hpp>
#include <halvern/db/seeders.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

namespace halvern::db::commands {
namespace {

namespace fs = std::filesystem;
using migrations::Migration;
using migrations::Migrations;
using migrations::schema_dump::SchemaDumps;

// Migration body shared by the tests. It creates table `a` with only an id column and returns the
// schema builder's result unchanged, so a failure reaches the runner.
task::Task<Result<void>> create_a(AnyTransaction& tx) {
    co_return co_await tx.schema().create("a", [](schema::blueprint::Blueprint& t) { t.id(); });
}

// The dump of a database where "0001_a" ran: its table and its row.
constexpr std::string_view kDump =
    "CREATE TABLE migrations (id integer primary key autoincrement not null, migration varchar not null, batch integer not null);\n"
    "CREATE TABLE a (id integer primary key autoincrement not null);\n"
    "INSERT INTO migrations (migration, batch) VALUES ('0001_a', 1);\n";

// One row of the table-driven migrate test. `what` names the case in failure messages, and
// `output` is the exact console text expected from both streams.
struct Case {
    const char* what;
    bool recorded_before;       // a migration row exists before the step
    bool dump;                  // database/schema/main-schema.sql exists
    // Passed straight to `migrate`. The cases set `schema_only`, or `schema_path`, which is
    // resolved against the temporary directory.
    SchemaOptions schema;
    std::string output;
};

// These cases decide when the dump is loaded. With no migration row, the dump stands in for
// `0001_a` and only `0002_a` runs. With a recorded row, the dump is skipped. `schema_only` stops
// after the dump, and prints nothing if there is none. A `schema_path` that doesn't exist leads to
// both migrations running, even though the default dump file is on disk.
TEST(MigrateStep, LoadsTheDumpOnlyIntoADatabaseWithoutRecordsThenRunsWhatIsPending) {
    const std::vector<Case> cases{
        {"nothing", false, false, {}, "Migrating `0001_a`...\nMigrating `0002_a`...\n2 migrations ran.\n"},
        {"dump", false, true, {}, "Loading schema dump `database/schema/main-schema.sql`...\nMigrating `0002_a`...\n1 migration ran.\n"},
        {"dump-ignored", true, true, {}, "Migrating `0002_a`...\n1 migration ran.\n"},
        {"schema-only", false, false, {.schema_only = true}, ""},
        {"schema-only-dump", false, true, {.schema_only = true}, "Loading schema dump `database/schema/main-schema.sql`...\n"},
        {"missing-path", false, true, {.schema_path = "nowhere.sql"}, "Migrating `0001_a`...\nMigrating `0002_a`...\n2 migrations ran.\n"},
    };
    for (const Case& c : cases) {
        testkit::TempDir dir("halvern-migrate-step");
        config::database::Database database;
        database.default_ = "main";
        // The database file lives in the temporary directory. Each iteration therefore starts from
        // an empty database, which is removed together with `dir`.
        database.connection("main", config::database::Connection::url("sqlite://" + (dir.path() / "db.sqlite").string()));
        auto manager = DatabaseManager::make(dir.path(), database);
        auto connection = *manager->connection("main");
        if (c.dump) {
            fs::create_directories(dir.path() / "database/schema");
            // Written to the default dump path for connection `main`, which is the path the
            // expected output prints.
            std::ofstream(dir.path() / "database/schema/main-schema.sql") << kDump;
        }
        // "0002_a" only records itself, so it runs on top of the dump's table.
        const Migrations registered({Migration::transactional("0001_a", &create_a),
                                     Migration::transactional("0002_a", [](AnyTransaction&) -> task::Task<Result<void>> {
                                         co_return Result<void>{};
                                     })},
                                    1, false);
        // Recreates a database where `0001_a` already ran: the migrations table, its row and a
        // table `a`. The "dump-ignored" case uses this to show that the dump is not loaded over
        // existing records.
        if (c.recorded_before) {
            ASSERT_TRUE(testkit::run(Migrations::ensure_table(connection)));
            ASSERT_TRUE(testkit::run(connection.query("INSERT INTO migrations (migration, batch) VALUES ('0001_a', 1)").execute()));
            ASSERT_TRUE(testkit::run(connection.query("CREATE TABLE a (id integer)").execute()));
        }
        auto console = halvern::console::Console::capturing();
        // `SchemaDumps{}` is empty, so the only dump `migrate` can find is the file on disk under
        // `dir`.
        auto done = testkit::run(migrate(connection, registered, SchemaDumps{}, dir.path(), c.schema, console));
        ASSERT_TRUE(done) << c.what << ": " << done.error().to_string();
        auto [out, err] = std::move(console).into_output();
        // Joining both streams checks them together. In the "schema-only" case both must be empty.
        EXPECT_EQ(out + err, c.output) << c.what;
    }
}

// The broken file is the valid dump followed by a second `CREATE TABLE a`, which fails after the
// earlier statements have run. The test expects an error that names `broken.sql` and a database
// left with no tables, so the statements that did succeed are not kept.
TEST(MigrateStep, AFailingDumpLoadsNothingAndNamesTheDump) {
    testkit::TempDir dir("halvern-migrate-step");
    config::database::Database database;
    database.default_ = "main";
    database.connection("main", config::database::Connection::url("sqlite://" + (dir.path() / "db.sqlite").string()));
    auto manager = DatabaseManager::make(dir.path(), database);
    auto connection = *manager->connection("main");
    std::ofstream(dir.path() / "broken.sql") << kDump << "CREATE TABLE a (id integer);\n";
    auto console = halvern::console::Console::capturing();
    auto done = testkit::run(migrate(connection, Migrations{}, SchemaDumps{}, dir.path(),
                                     SchemaOptions{.schema_path = "broken.sql"}, console));
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().to_string().starts_with("loading the schema dump `broken.sql` failed")) << done.error().to_string();
    // `sqlite_master` lists every table, so a count of 0 means even the dump's migrations table is
    // gone.
    auto tables = testkit::run(connection.query("SELECT count(*) FROM sqlite_master").fetch_optional_as<std::int64_t>());
    ASSERT_TRUE(tables) << tables.error().to_string();
    EXPECT_EQ(*tables, std::optional<std::int64_t>(0));
}

// What the probe seeder saw as the default connection.
std::shared_ptr<DatabaseManager> g_probed_manager;
// Set by `probe` to the manager's default connection name at the moment the seeder runs.
std::string g_probed_default;

// Seeder body that reads the default through `g_probed_manager`. It dereferences that pointer, so
// the pointer must be set before `run_migrate` reaches seeding.
task::Task<Result<void>> probe() {
    g_probed_default = g_probed_manager->default_name();
    co_return Result<void>{};
}

// With `.database = "other"`, the migration and the `probe` seeder must both run against `other`.
// Once the command returns, `main` must again be the manager's default and must have no recorded
// migrations.
TEST(RunMigrate, WithDatabaseTheNamedConnectionIsTheDefaultForMigrationsAndSeeders) {
    testkit::TempDir dir("halvern-run-migrate");
    config::database::Database database;
    database.default_ = "main";
    for (const char* name : {"main", "other"}) {
        database.connection(name, config::database::Connection::url(fmt::format("sqlite://{}/{}.sqlite", dir.path().string(), name)));
    }
    auto manager = DatabaseManager::make(dir.path(), database);
    g_probed_manager = manager;
    auto seeders = std::make_shared<seeders::Seeders>();
    seeders->discover_from("app", {seeders::SeederEntry{"app", "probe", [] { return std::string("app::probe"); }, &probe, false}});
    MigrateServices services{manager,
                             std::make_shared<const Migrations>(std::vector<Migration>{Migration::transactional("0001_a", &create_a)}, 1, false),
                             std::make_shared<const SchemaDumps>(), seeders, dir.path()};
    // `seed_after.seeder` names the seeder registered as `probe`, so seeding follows the migration
    // in the same command.
    MigrateOptions options{.database = "other", .force = true, .seed_after = {.seeder = "probe"}};

    auto console = halvern::console::Console::capturing();
    auto done = testkit::run(run_migrate(options, false, services, console));
    ASSERT_TRUE(done) << done.error().to_string();
    // A successful run returns exit code 0 as its value.
    EXPECT_EQ(*done, 0);
    EXPECT_EQ(g_probed_default, "other");
    EXPECT_EQ(manager->default_name(), "main");
    auto other = testkit::run(Migrations::ran(*manager->connection("other")));
    auto main = testkit::run(Migrations::ran(*manager->connection("main")));
    ASSERT_TRUE(other && main);
    EXPECT_EQ(other->size(), 1u);
    EXPECT_TRUE(main->empty());

    // An unknown seeder fails before anything is asked or touched; an unknown connection after.
    MigrateOptions unknown_seeder{.database = "nope", .seed_after = {.seeder = "missing"}};
    auto refused = testkit::run(run_migrate(unknown_seeder, true, services, console));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().to_string().starts_with("seeder `missing` isn't defined")) << refused.error().to_string();
    // With `force` set and no seeder, the connection name is the only check left to fail.
    MigrateOptions unknown_connection{.database = "nope", .force = true};
    auto undefined = testkit::run(run_migrate(unknown_connection, true, services, console));
    ASSERT_FALSE(undefined);
    EXPECT_EQ(undefined.error().to_string(), "database connection `nope` isn't defined");
    // Drops the global reference so the manager doesn't outlive this test.
    g_probed_manager.reset();
}

}  // namespace
}  // namespace halvern::db::commands
