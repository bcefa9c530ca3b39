/*
 * Checks the migration commands against a fixture executable, reading the database through the
 * sqlite3 shell instead of the framework. A Project gives each test a scratch folder with
 * storage/app. Its run prefixes DB_CONNECTION=sqlite to the given environment, and its sql returns
 * sqlite3's raw output, trailing newline included. The tests cover running and listing migrations,
 * rebuilding and seeding, the production prompt, schema dumps and the test database copy.
 */
#include "process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;

using e2e::has;
using e2e::Outcome;

// A scratch directory with the journal's database directory, where the fixture's migrations run.
struct Project {
    e2e::Workdir dir;
    // The SQLite file's folder must exist beforehand; the storage-folder test below shows the
    // error when it is missing.
    Project() { fs::create_directories(dir.path / "storage/app"); }

    // A caller that passes env replaces the default entirely, so it must restate APP_ENV.
    Outcome run(const std::string& args, const std::string& env = "APP_ENV=local") const {
        return e2e::run(dir.path, MIGRATIONS_FIXTURE_EXECUTABLE, args, "DB_CONNECTION=sqlite " + env);
    }
    // The shell's view of the database, independent of the framework.
    std::string sql(const std::string& statement) const {
        // The statement is wrapped in double quotes on a shell line, so it must hold none.
        return e2e::run(dir.path, "/usr/bin/sqlite3", "storage/app/database.sqlite \"" + statement + "\"").output;
    }
    // sqlite3 pads the names into columns, which gives text such as "authors     migrations  posts
    // \n".
    std::string tables() const { return sql(".tables"); }
};

constexpr const char* kAuthors = "2025_01_01_000000_create_authors_table";
// The timestamp prefixes put authors before posts, which is the order the runs and listings below
// expect.
constexpr const char* kPosts = "2025_01_01_000001_create_posts_table";

TEST(JournalMigrate, RunsThePendingMigrationsOnceInOneBatch) {
    Project project;
    Outcome first = project.run("migrate");
    ASSERT_EQ(first.exit_code, 0) << first.output;
    EXPECT_TRUE(has(first, std::string("Migrating `") + kAuthors + "`...\nMigrating `" + kPosts + "`...\n2 migrations ran."))
        << first.output;
    // Both migrations were recorded in batch 1, in the order they ran.
    EXPECT_EQ(project.sql("SELECT migration, batch FROM migrations ORDER BY id"),
              std::string(kAuthors) + "|1\n" + kPosts + "|1\n");

    Outcome again = project.run("migrate");
    ASSERT_EQ(again.exit_code, 0) << again.output;
    // The whole output is compared, so a run with nothing pending prints only this line.
    EXPECT_EQ(again.output, "No pending migrations found.\n");

    // A failing migration stops the run and leaves neither its table nor its row.
    Outcome failing = project.run("migrate", "APP_ENV=local MIGRATIONS_FIXTURE=failing");
    // The failing fixture adds a third migration; the run exits with 1, and neither the broken
    // table nor a third row in migrations is left behind.
    EXPECT_EQ(failing.exit_code, 1) << failing.output;
    EXPECT_TRUE(has(failing, "migration `2025_01_01_000002_create_broken_table` failed")) << failing.output;
    EXPECT_EQ(project.sql("SELECT count(*) FROM sqlite_master WHERE name = 'broken'"), "0\n");
    EXPECT_EQ(project.sql("SELECT count(*) FROM migrations"), "2\n");
}

TEST(JournalMigrateStatus, ListsEveryMigrationInAPipeWithoutEscapes) {
    Project project;
    Outcome fresh = project.run("migrate:status");
    ASSERT_EQ(fresh.exit_code, 0) << fresh.output;
    EXPECT_TRUE(has(fresh, std::string(kAuthors) + "         pending")) << fresh.output;
    // Before any migrate, the status listing creates no table, not even migrations.
    EXPECT_EQ(project.tables(), "") << "migrate:status only reads";

    ASSERT_EQ(project.run("migrate").exit_code, 0);
    // A recorded migration with no registered code; its earlier timestamp puts it first in the
    // listing and marks it ran, not registered.
    project.sql("INSERT INTO migrations (migration, batch) VALUES ('2024_12_31_000000_gone', 1)");
    Outcome listed = project.run("migrate:status");
    ASSERT_EQ(listed.exit_code, 0) << listed.output;
    // No escape byte (0x1b) appears, because the output goes to a pipe rather than a terminal.
    EXPECT_EQ(listed.output.find('\x1b'), std::string::npos) << listed.output;
    EXPECT_TRUE(has(listed, "Migration  ")) << listed.output;
    EXPECT_LT(listed.output.find("2024_12_31_000000_gone"), listed.output.find(kAuthors)) << listed.output;
    EXPECT_TRUE(has(listed, "1      ran, not registered")) << listed.output;
    // The name is followed by the batch column, 1 here, and the status.
    EXPECT_TRUE(has(listed, std::string(kPosts) + "    1      ran")) << listed.output;
}

TEST(JournalMigrateStatus, OutsideTheProjectSaysWhereNoEnvFileWasFound) {
    // No `.env` and no connection named: the defaults' connection isn't configured, and the error
    // says which folder had no `.env`. A `.env` or a named connection leaves the error as it is.
    struct Case {
        const char* env_file;
        const char* env;
        std::string error;
    };
    e2e::Workdir outside;
    const std::string folder = outside.path.string();
    // The first case gives the full hint, naming the folder twice, once as the missing .env's
    // folder and once as the base path. The second shows that APP_BASE_PATH replaces the path
    // shown. The third has a .env, and the fourth names DB_CONNECTION; in both the message ends
    // right after isn't defined.
    const Case cases[] = {
        {nullptr, "",
         "database connection `postgres` isn't defined; no `.env` was found in `" + folder +
             "` and the environment names no `DB_CONNECTION`, so the defaults apply (the base path, `APP_BASE_PATH`, is `" +
             folder + "`): run the command in the project's folder"},
        {nullptr, "APP_BASE_PATH=/srv/journal", "(the base path, `APP_BASE_PATH`, is `/srv/journal`)"},
        {"APP_NAME=journal\n", "", "database connection `postgres` isn't defined\n"},
        {nullptr, "DB_CONNECTION=nope", "database connection `nope` isn't defined\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.env) + (c.env_file ? " with .env" : ""));
        // The .env is written or removed in each case, so the third case's file doesn't carry over
        // into the fourth.
        if (c.env_file) std::ofstream(outside.path / ".env") << c.env_file;
        else fs::remove(outside.path / ".env");
        // This calls e2e::run directly, so no DB_CONNECTION is added and only the case's env
        // applies.
        Outcome status = e2e::run(outside.path, MIGRATIONS_FIXTURE_EXECUTABLE, "migrate:status", c.env);
        EXPECT_EQ(status.exit_code, 1) << status.output;
        EXPECT_TRUE(has(status, c.error)) << status.output;
    }
}

TEST(JournalMigrateFresh, DropsReferencingTablesWithRowsAndRebuildsAndSeedsThem) {
    Project project;
    ASSERT_EQ(project.run("migrate --seed").exit_code, 0);
    // A second post references author 1 and a view reads posts, so the fresh run must drop tables
    // that have dependents and rows.
    project.sql("INSERT INTO posts (author_id, title) VALUES (1, 'Second')");
    project.sql("CREATE VIEW titles AS SELECT title FROM posts");
    ASSERT_EQ(project.sql("SELECT count(*) FROM posts"), "2\n");

    Outcome fresh = project.run("migrate:fresh --seed");
    ASSERT_EQ(fresh.exit_code, 0) << fresh.output;
    EXPECT_TRUE(has(fresh, "Dropping all tables...\nMigrating `")) << fresh.output;
    EXPECT_TRUE(has(fresh, "2 migrations ran.")) << fresh.output;
    EXPECT_TRUE(has(fresh, "Database seeded.")) << fresh.output;
    // The view is gone and only the migrated tables remain.
    EXPECT_EQ(project.tables(), "authors     migrations  posts     \n");
    // After rebuilding, the seeders bring the table back to its single seeded row.
    EXPECT_EQ(project.sql("SELECT author_id, title FROM posts"), "1|First\n");
    // Every migration of the rebuilt database is in batch 1 again.
    EXPECT_EQ(project.sql("SELECT DISTINCT batch FROM migrations"), "1\n");
}

TEST(JournalMigrateFresh, TheProductionGuardLeavesEveryTable) {
    Project project;
    ASSERT_EQ(project.run("migrate --seed").exit_code, 0);
    const std::string before = project.tables();
    ASSERT_NE(before, "");
    for (const char* command : {"migrate:fresh", "migrate:fresh --seed", "migrate"}) {
        // With --no-interaction the production question can't be answered, so it counts as
        // declined: the command exits with 1 and prints exactly this text, and every table and row
        // is left as it was.
        Outcome declined = project.run(std::string(command) + " --no-interaction", "APP_ENV=production");
        EXPECT_EQ(declined.exit_code, 1) << declined.output;
        EXPECT_EQ(declined.output, "The application is in production.\nCommand cancelled.\n") << command;
        EXPECT_EQ(project.tables(), before) << command;
        EXPECT_EQ(project.sql("SELECT count(*) FROM posts"), "1\n") << command;
    }
    // The seeder is looked up before anything is asked.
    Outcome unknown = project.run("migrate:fresh --seeder nope --no-interaction", "APP_ENV=production");
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_TRUE(has(unknown, "seeder `nope` isn't defined")) << unknown.output;
    // The unknown seeder stops the command before the production question, so the output never
    // mentions production.
    EXPECT_FALSE(has(unknown, "production")) << unknown.output;

    // --force skips the question; without --seed the rebuilt posts table stays empty.
    Outcome forced = project.run("migrate:fresh --force", "APP_ENV=production");
    EXPECT_EQ(forced.exit_code, 0) << forced.output;
    EXPECT_FALSE(has(forced, "production")) << forced.output;
    EXPECT_EQ(project.sql("SELECT count(*) FROM posts"), "0\n");
}

TEST(JournalDbSeed, RunsEachSeederOncePerRun) {
    Project project;
    ASSERT_EQ(project.run("migrate").exit_code, 0);
    // The default seeder calls `authors` and `posts`, which calls `authors` again: it runs once,
    // or its insert of the same author would fail.
    Outcome seeded = project.run("db:seed");
    ASSERT_EQ(seeded.exit_code, 0) << seeded.output;
    // The anchored pattern requires one timed line per seeder, each ending in ms or s. authors
    // runs once, although both the default seeder and posts call it, and the default seeder's own
    // line comes last, after those it called.
    EXPECT_TRUE(std::regex_search(seeded.output, std::regex("^authors  [0-9.]+(ms|s)\nposts  [0-9.]+(ms|s)\n"
                                                            "database  [0-9.]+(ms|s)\nDatabase seeded\\.\n$")))
        << seeded.output;
    EXPECT_EQ(project.sql("SELECT count(*) FROM authors"), "1\n");
    EXPECT_EQ(project.sql("SELECT count(*) FROM posts"), "1\n");
    // A later run is a run of its own: the author is inserted again and the failure is shown.
    Outcome again = project.run("db:seed posts");
    // A separate db:seed run inserts the author again through posts, so the command exits with 1
    // and reports authors failed, and posts still holds one row.
    EXPECT_EQ(again.exit_code, 1) << again.output;
    EXPECT_TRUE(has(again, "authors failed")) << again.output;
    EXPECT_EQ(project.sql("SELECT count(*) FROM posts"), "1\n");
}

TEST(JournalSchemaDump, APrunedProjectMigratesFromItsDump) {
    Project project;
    ASSERT_EQ(project.run("migrate --seed").exit_code, 0);
    const fs::path source = project.dir.path / "database/migrations" / (std::string(kPosts) + ".cpp");
    // An empty source file for the posts migration gives prune a file to delete; only this one is
    // counted as pruned.
    fs::create_directories(source.parent_path());
    { std::FILE* f = std::fopen(source.c_str(), "w"); std::fclose(f); }

    Outcome dumped = project.run("schema:dump --prune");
    ASSERT_EQ(dumped.exit_code, 0) << dumped.output;
    EXPECT_TRUE(has(dumped, "Database schema dumped to `database/schema/sqlite-schema.sql`.")) << dumped.output;
    EXPECT_TRUE(has(dumped, "1 migration pruned.")) << dumped.output;
    EXPECT_FALSE(fs::exists(source));

    // Removing the database makes the next migrate start empty, so the dump is loaded instead of
    // the migrations being run.
    fs::remove(project.dir.path / "storage/app/database.sqlite");
    Outcome migrated = project.run("migrate");
    ASSERT_EQ(migrated.exit_code, 0) << migrated.output;
    EXPECT_TRUE(has(migrated, "Loading schema dump `database/schema/sqlite-schema.sql`...")) << migrated.output;
    // The dump records both migrations as ran, so none is pending, and migrations holds 2 rows
    // even though posts has none.
    EXPECT_TRUE(has(migrated, "No pending migrations found.")) << migrated.output;
    EXPECT_FALSE(has(migrated, "Migrating")) << migrated.output;
    EXPECT_EQ(project.tables(), "authors     migrations  posts     \n");
    EXPECT_EQ(project.sql("SELECT count(*) FROM posts"), "0\n") << "the dump holds the schema, not the rows";
    EXPECT_EQ(project.sql("SELECT count(*) FROM migrations"), "2\n");

    // A dump whose statements fail loads nothing: no schema is taken for a migrated one.
    fs::remove(project.dir.path / "storage/app/database.sqlite");
    { std::FILE* f = std::fopen((project.dir.path / "database/schema/sqlite-schema.sql").c_str(), "a");
      // The appended statement creates a table the dump already creates, so loading fails; the
      // test expects no table at all afterwards, so nothing of a failed load stays.
      std::fputs("CREATE TABLE authors (id integer);\n", f); std::fclose(f); }
    Outcome broken = project.run("migrate");
    EXPECT_EQ(broken.exit_code, 1) << broken.output;
    EXPECT_TRUE(has(broken, "loading the schema dump `database/schema/sqlite-schema.sql` failed")) << broken.output;
    EXPECT_EQ(project.tables(), "");
}

// A fresh clone has the storage folders the repository keeps, each held by its .gitignore; the
// database file's folder is one of them, as SQLite makes the file but never its folder.
TEST(JournalMigrate, RunsInTheRepositorysStorageFoldersAndNamesAFileItCantOpen) {
    e2e::Workdir dir;
    const std::string env = "DB_CONNECTION=sqlite APP_ENV=local";
    Outcome missing = e2e::run(dir.path, JOURNAL_EXECUTABLE, "migrate", env);
    EXPECT_EQ(missing.exit_code, 1);
    // Any prefix may come before storage/app/database.sqlite, so the pattern matches whatever
    // absolute path the error gives.
    const std::regex named("unable to open database file `[^`]*storage/app/database\\.sqlite`");
    EXPECT_TRUE(std::regex_search(missing.output, named)) << missing.output;

    const fs::path storage = fs::path(SOURCE_DIR) / "storage";
    // Only the .gitignore files are copied, each to the same relative place, which rebuilds the
    // clone's folder tree and nothing else.
    for (const auto& entry : fs::recursive_directory_iterator(storage)) {
        if (entry.path().filename() != ".gitignore") continue;
        const fs::path copy = dir.path / "storage" / fs::relative(entry.path(), storage);
        fs::create_directories(copy.parent_path());
        fs::copy_file(entry.path(), copy);
    }
    Outcome migrated = e2e::run(dir.path, JOURNAL_EXECUTABLE, "migrate", env);
    EXPECT_EQ(migrated.exit_code, 0) << migrated.output;
    EXPECT_TRUE(fs::exists(dir.path / "storage/app/database.sqlite"));
}

TEST(JournalRefreshDatabase, TestsRunOnABuiltCopyOfTheDatabase) {
    Project project;
    // With APP_ENV=local the refresh fixture refuses to run before touching any database.
    Outcome refused = project.run("migrate:status", "APP_ENV=local MIGRATIONS_FIXTURE=refresh");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_TRUE(has(refused, "`refresh_database` drops tables, so it only runs when `APP_ENV` is `testing`, not `local`"))
        << refused.output;

    // Two runs in testing both see the posts migration as ran in batch 1.
    for (int run = 0; run < 2; ++run) {
        Outcome status = project.run("migrate:status", "APP_ENV=testing MIGRATIONS_FIXTURE=refresh");
        ASSERT_EQ(status.exit_code, 0) << status.output;
        EXPECT_TRUE(has(status, std::string(kPosts) + "    1      ran")) << status.output;
    }
    // The copy is named after the seeder; the configured file is never opened. The second run
    // found the copy current, so it was seeded once.
    EXPECT_FALSE(fs::exists(project.dir.path / "storage/app/database.sqlite"));
    // The copy holds exactly one post, so its seeders ran only once across the two runs.
    EXPECT_EQ(e2e::run(project.dir.path, "/usr/bin/sqlite3",
                       "storage/app/database_database_1.sqlite \"SELECT count(*) FROM posts\"").output,
              "1\n");
}

}  // namespace
