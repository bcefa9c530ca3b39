/*
 * Runs the journal executable in scratch directories to check db:seed and make:migration end to
 * end: what they print, their exit codes and, for a new migration, the file written. The journal
 * helper adds the SQLite connection and a low bcrypt cost to every call. migrate creates the
 * tables that seeding needs.
 */
#include "process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;

using e2e::has;
using e2e::Outcome;

Outcome journal(const e2e::Workdir& dir, const std::string& args, const std::string& env = "APP_ENV=local") {
    // The caller's env replaces the default APP_ENV=local, so a test can switch to production,
    // while the connection and bcrypt rounds are always appended.
    return e2e::run(dir.path, JOURNAL_EXECUTABLE, args, env + " DB_CONNECTION=sqlite BCRYPT_ROUNDS=4");
}

// The journal's tables, which its default seeder fills.
void migrate(const e2e::Workdir& dir) {
    fs::create_directories(dir.path / "storage/app");
    Outcome migrated = journal(dir, "migrate");
    ASSERT_EQ(migrated.exit_code, 0) << migrated.output;
}

TEST(JournalDbSeed, RunsTheDefaultSeederAndReportsIt) {
    e2e::Workdir dir;
    migrate(dir);
    Outcome run = journal(dir, "db:seed");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // The seeder's own line pairs its name with a duration, such as `database  12.5ms`.
    EXPECT_TRUE(std::regex_search(run.output, std::regex("database  [0-9.]+(ms|s)\n"))) << run.output;
    EXPECT_TRUE(has(run, "Database seeded.")) << run.output;
}

TEST(JournalDbSeed, RefusesBeforeSeedingWhatItCannotRun) {
    e2e::Workdir dir;
    migrate(dir);
    Outcome unknown = journal(dir, "db:seed users");
    EXPECT_EQ(unknown.exit_code, 1);
    // `database` is the only seeder the error lists, so `users` is refused before anything is
    // seeded.
    EXPECT_TRUE(has(unknown, "seeder `users` isn't defined; the seeders are database")) << unknown.output;

    Outcome connection = journal(dir, "db:seed --database nope");
    EXPECT_EQ(connection.exit_code, 1);
    EXPECT_TRUE(has(connection, "database connection `nope` isn't defined")) << connection.output;
    EXPECT_FALSE(has(connection, "Database seeded.")) << connection.output;

    // Production asks first; without a terminal the answer is the default, no.
    Outcome declined = journal(dir, "db:seed --no-interaction", "APP_ENV=production");
    EXPECT_EQ(declined.exit_code, 1) << declined.output;
    EXPECT_TRUE(has(declined, "The application is in production.")) << declined.output;
    EXPECT_TRUE(has(declined, "Command cancelled.")) << declined.output;
    EXPECT_FALSE(has(declined, "Database seeded.")) << declined.output;

    // --force skips the question, so no production warning is printed at all.
    Outcome forced = journal(dir, "db:seed --force", "APP_ENV=production");
    EXPECT_EQ(forced.exit_code, 0) << forced.output;
    EXPECT_FALSE(has(forced, "production")) << forced.output;
    EXPECT_TRUE(has(forced, "Database seeded.")) << forced.output;
}

TEST(JournalMakeMigration, WritesTheSourceOnceUnderDatabaseMigrations) {
    e2e::Workdir dir;
    Outcome run = journal(dir, "make:migration CreatePostsTable");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    std::smatch found;
    // The name CreatePostsTable becomes create_posts_table behind a YYYY_MM_DD_HHMMSS prefix, and
    // the captured group is the path relative to the scratch directory.
    ASSERT_TRUE(std::regex_search(run.output, found,
                                  std::regex("Migration created at `(database/migrations/[0-9]{4}_[0-9]{2}_[0-9]{2}_[0-9]{6}_"
                                             "create_posts_table\\.cpp)`\\.")))
        << run.output;
    std::ifstream in(dir.path / found[1].str());
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Because the name starts with `create_`, the generated source calls create for the posts
    // table.
    EXPECT_NE(text.find(".create(\"posts\", "), std::string::npos) << text;

    Outcome bad = journal(dir, "make:migration add-votes");
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_TRUE(has(bad, "migration name `add-votes` can only have letters, digits, and underscores")) << bad.output;

    Outcome conflict = journal(dir, "make:migration create_posts_table --create posts --table posts");
    // Passing both --create and --table is an argument error with exit code 2, unlike the
    // command's own refusals, which exit with 1.
    EXPECT_EQ(conflict.exit_code, 2) << conflict.output;
}

}  // namespace
