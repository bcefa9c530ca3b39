/*
 * Checks the journal's feature:purge command and a feature-store fixture end to end against a
 * migrated SQLite database. FeatureProject migrates in its constructor but leaves the feature
 * table out, so each test builds the table it needs with make_table and fills it through sql. sql
 * runs the sqlite3 tool and returns rows as lines. run calls the journal with local SQLite
 * settings plus any extra ones, and fixture runs the separate feature fixture with the same base
 * settings.
 */
#include "process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

using e2e::has;
using e2e::Outcome;

// Three features in four rows: `alpha` has two scopes, so a count of purged features differs from
// a count of deleted rows.
constexpr std::string_view kFourRows =
    "insert into features (name, scope, value) values ('alpha', 's1', 'true'), ('alpha', 's2', 'true'), "
    "('beta', 's1', 'true'), ('gamma', 's1', 'true')";

// A scratch directory with the journal's SQLite database, migrated; the feature table is the
// test's to make.
struct FeatureProject {
    e2e::Workdir dir;
    FeatureProject() {
        fs::create_directories(dir.path / "storage/app");
        Outcome migrated = run("migrate");
        EXPECT_EQ(migrated.exit_code, 0) << migrated.output;
    }
    Outcome run(const std::string& args, const std::string& env = "") const {
        return e2e::run(dir.path, JOURNAL_EXECUTABLE, args, "APP_ENV=local DB_CONNECTION=sqlite " + env);
    }
    Outcome fixture(const std::string& args) const {
        return e2e::run(dir.path, FEATURE_FIXTURE_EXECUTABLE, args, "APP_ENV=local DB_CONNECTION=sqlite");
    }
    std::string sql(const std::string& statement) const {
        return e2e::run(dir.path, "/usr/bin/sqlite3", "storage/app/database.sqlite \"" + statement + "\"").output;
    }
    void make_table(const std::string& table = "features") const {
        // Dropping first gives each call an empty table, and the unique key allows one row per
        // feature per scope.
        sql("drop table if exists " + table + "; create table " + table +
            " (name varchar(255) not null, scope varchar(255) not null, value text not null, created_at datetime, "
            "updated_at datetime, unique (name, scope))");
    }
};

TEST(JournalFeaturePurge, IsListedWithItsArgumentsAndNamesAMissingTable) {
    FeatureProject project;
    Outcome list = project.run("list");
    EXPECT_TRUE(has(list, "feature:purge         Delete stored feature values")) << list.output;
    Outcome help = project.run("help feature:purge");
    EXPECT_TRUE(has(help, "[FEATURES]...  The stored names of the features to purge. Without names, the command "
                          "purges every stored feature"))
        << help.output;
    EXPECT_TRUE(has(help, "--except <FEATURE>  Keep this feature. Repeat it to keep several")) << help.output;
    EXPECT_TRUE(has(help, "--except-defined    Keep every feature the application defines")) << help.output;
    // Migrating doesn't create the features table, so a purge fails with exit code 1, and the
    // message names the table and both remedies.
    Outcome missing = project.run("feature:purge");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_TRUE(has(missing, "the feature store's table `features` doesn't exist; create it in a migration "
                             "(`halvern::feature::store::create_table`) or set `FEATURE_STORE=memory`: no such table: "
                             "features"))
        << missing.output;
}

TEST(JournalFeaturePurge, TheMemoryStoreStartsEmptyInEveryProcess) {
    FeatureProject project;
    Outcome nothing = project.run("feature:purge", "FEATURE_STORE=memory");
    EXPECT_EQ(nothing.exit_code, 0);
    EXPECT_EQ(nothing.output, "No features to purge.\n");
    // Each unknown name gets its own line, here `a` before `b` rather than in argument order, and
    // nothing is purged.
    Outcome unknown = project.run("feature:purge b a", "FEATURE_STORE=memory");
    EXPECT_EQ(unknown.exit_code, 0);
    EXPECT_EQ(unknown.output,
              "Feature `a` isn't defined or stored.\nFeature `b` isn't defined or stored.\nNo features to purge.\n");
    // A newcomer's settings are the example's.
    fs::copy_file(fs::path(SOURCE_DIR) / ".env.example", project.dir.path / ".env");
    Outcome newcomer = e2e::run(project.dir.path, JOURNAL_EXECUTABLE, "feature:purge");
    EXPECT_EQ(newcomer.exit_code, 0);
    EXPECT_EQ(newcomer.output, "No features to purge.\n");
}

TEST(JournalFeaturePurge, PurgesTheChosenNamesFromTheTable) {
    struct Case {
        std::string args;
        std::string output;
        std::string left;
    };
    const Case cases[] = {
        {"--except beta", "2 features purged.\n", "beta\n"},
        {"beta beta", "Feature `beta` purged.\n", "alpha\ngamma\n"},
        {"zeta alpha", "Feature `zeta` isn't defined or stored.\nFeature `alpha` purged.\n", "beta\ngamma\n"},
        {"dark-mode", "Feature `dark-mode` isn't defined or stored.\nNo features to purge.\n", "alpha\nbeta\ngamma\n"},
        {"gamma alpha beta", "3 features purged.\n", ""},
    };
    FeatureProject project;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Purges delete rows, so each case rebuilds and refills the table before it runs.
        project.make_table();
        project.sql(std::string(kFourRows));
        Outcome purged = project.run("feature:purge " + c.args);
        EXPECT_EQ(purged.exit_code, 0);
        EXPECT_EQ(purged.output, c.output);
        // sqlite3 prints nothing for an empty result, so the last case expects an empty string.
        EXPECT_EQ(project.sql("select distinct name from features order by name"), c.left);
    }
}

TEST(JournalFeaturePurge, TheTableAndConnectionComeFromTheSettings) {
    FeatureProject project;
    project.make_table("flags");
    project.sql("insert into flags (name, scope, value) values ('alpha', 's1', 'true')");
    Outcome other = project.run("feature:purge", "DB_FEATURE_TABLE=flags");
    EXPECT_EQ(other.output, "Feature `alpha` purged.\n");
    EXPECT_EQ(project.sql("select count(*) from flags"), "0\n");
    // A malformed table name makes even `list`, which purges nothing, exit 1, so the store's
    // settings are checked for every command.
    Outcome bad = project.run("list", "DB_FEATURE_TABLE=bad-name");
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_TRUE(has(bad, "the application's feature store is invalid: the feature table `bad-name` must be letters, "
                         "digits and underscores, optionally schema-qualified"))
        << bad.output;
    Outcome nope = project.run("feature:purge", "DB_FEATURE_CONNECTION=nope");
    EXPECT_EQ(nope.exit_code, 1);
    EXPECT_TRUE(has(nope, "database connection `nope` isn't defined")) << nope.output;
}

TEST(JournalFeatureStore, TwoProcessesAgreeOnTheFirstValueOfEachFlag) {
    FeatureProject project;
    // The fixture creates the table itself and reports `created`.
    ASSERT_EQ(project.fixture("features:table").output, "created\n");
    constexpr int kFlags = 200;
    Outcome first;
    Outcome second;
    // Both processes start together over the same 200 flags, so for each flag they race to store a
    // first value. Each thread writes only its own Outcome, and both are read only after the
    // joins.
    std::thread one([&] { first = project.fixture("features:race " + std::to_string(kFlags) + " one"); });
    std::thread two([&] { second = project.fixture("features:race " + std::to_string(kFlags) + " two"); });
    one.join();
    two.join();
    ASSERT_EQ(first.exit_code, 0) << first.output;
    ASSERT_EQ(second.exit_code, 0) << second.output;
    std::map<std::string, std::string> stored;
    std::istringstream rows(project.sql("select name, value from features"));
    // sqlite3 separates columns with `|`, so each row splits into the flag name and its stored
    // value.
    for (std::string row; std::getline(rows, row);) stored[row.substr(0, row.find('|'))] = row.substr(row.find('|') + 1);
    // Exactly 200 rows means no flag was stored twice.
    ASSERT_EQ(stored.size(), static_cast<std::size_t>(kFlags));
    std::istringstream a(first.output);
    std::istringstream b(second.output);
    for (int i = 0; i < kFlags; ++i) {
        std::string line_a;
        std::string line_b;
        std::getline(a, line_a);
        std::getline(b, line_b);
        const std::string flag = "flag" + std::to_string(i);
        SCOPED_TRACE(flag);
        // Exactly one inserted; the other read the inserter's value, which the table keeps.
        const bool a_won = line_a == flag + " inserted";
        EXPECT_NE(a_won, line_b == flag + " inserted");
        EXPECT_EQ(a_won ? line_b : line_a, flag + " " + (a_won ? "one" : "two"));
        EXPECT_EQ(stored[flag], a_won ? "one" : "two");
    }
}

}  // namespace
