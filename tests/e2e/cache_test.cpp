/*
 * Drives the journal executable and a lock fixture as child processes against a migrated SQLite
 * database in a scratch directory, then checks exit codes, exact output and the rows left behind.
 * CacheProject migrates in its constructor, so each test starts from a fresh database. Its run and
 * take_lock helpers add the local SQLite settings to every call, and sql seeds or reads the
 * database through the sqlite3 tool.
 */
#include "process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

using e2e::has;
using e2e::Outcome;

// A scratch directory with the journal's SQLite database, migrated.
struct CacheProject {
    e2e::Workdir dir;
    CacheProject() {
        // The database file lives under storage/app, as the sql helper's path shows, so the
        // directory has to exist before migrate runs.
        fs::create_directories(dir.path / "storage/app");
        Outcome migrated = run("migrate");
        EXPECT_EQ(migrated.exit_code, 0) << migrated.output;
        // The migration line for the cache table confirms that table was created.
        EXPECT_TRUE(has(migrated, "Migrating `0001_01_01_000001_create_cache_table`...")) << migrated.output;
    }
    Outcome run(const std::string& args, const std::string& env = "") const {
        // Caller settings come after the fixed ones, so a test can add CACHE_STORE or
        // DB_CACHE_TABLE for this one process.
        return e2e::run(dir.path, JOURNAL_EXECUTABLE, args, "APP_ENV=local DB_CONNECTION=sqlite " + env);
    }
    Outcome take_lock(const std::string& owner) const {
        return e2e::run(dir.path, CACHE_LOCK_FIXTURE_EXECUTABLE, "lock:take nightly " + owner,
                        "APP_ENV=local DB_CONNECTION=sqlite CACHE_STORE=database");
    }
    std::string sql(const std::string& statement) const {
        // The statement sits inside double quotes on the sqlite3 command line, so it has to use
        // single-quoted SQL literals. The result has one row per line, and the output of several
        // statements is run together.
        return e2e::run(dir.path, "/usr/bin/sqlite3", "storage/app/database.sqlite \"" + statement + "\"").output;
    }
};

TEST(JournalCacheCommands, ClearAndPruneTheNamedOrDefaultStore) {
    CacheProject project;
    Outcome cleared = project.run("cache:clear");
    EXPECT_EQ(cleared.exit_code, 0) << cleared.output;
    // With no CACHE_STORE the command clears the `memory` store and warns that other processes
    // keep their entries.
    EXPECT_EQ(cleared.output,
              "Cache store `memory` only reaches this process, so other processes keep their entries.\n"
              "Cache store `memory` cleared.\n");
    Outcome nothing = project.run("cache:prune discard");
    EXPECT_EQ(nothing.exit_code, 0) << nothing.output;
    EXPECT_EQ(nothing.output, "Cache store `discard` expires its entries itself, so there's nothing to prune.\n");
    Outcome unknown = project.run("cache:clear nope");
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_TRUE(has(unknown, "cache store `nope` isn't defined")) << unknown.output;
    EXPECT_FALSE(has(unknown, "cleared")) << unknown.output;
    Outcome help = project.run("help cache:prune");
    EXPECT_TRUE(has(help, "Prune expired cache entries")) << help.output;
    EXPECT_TRUE(has(help, "[STORE]  The cache store to prune")) << help.output;
}

TEST(JournalCacheCommands, PruneAndClearTheDatabaseStore) {
    CacheProject project;
    // Seeds 2500 entries, k1 to k2500, that expired in 2000 and one `live` entry expiring in 9999.
    // It also adds one expired lock and one held lock.
    project.sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
                "INSERT INTO cache SELECT 'k' || i, 'v', '2000-01-01T00:00:00+00:00' FROM n; "
                "INSERT INTO cache VALUES ('live', '1', '9999-01-01T00:00:00+00:00'); "
                "INSERT INTO cache_locks VALUES ('old', 'o', '2000-01-01T00:00:00+00:00'), "
                "('held', 'o', '9999-01-01T00:00:00+00:00');");
    Outcome pruned = project.run("cache:prune", "CACHE_STORE=database");
    EXPECT_EQ(pruned.exit_code, 0) << pruned.output;
    EXPECT_EQ(pruned.output, "Expired entries pruned from cache store `database`.\n");
    // Pruning removes the expired rows from both tables, leaving only `live` and `held`.
    EXPECT_EQ(project.sql("SELECT key FROM cache; SELECT key FROM cache_locks;"), "live\nheld\n");
    Outcome cleared = project.run("cache:clear database");
    EXPECT_EQ(cleared.exit_code, 0) << cleared.output;
    EXPECT_EQ(cleared.output, "Cache store `database` cleared.\n");
    // Clearing empties the cache table but leaves the held lock in place.
    EXPECT_EQ(project.sql("SELECT count(*) FROM cache; SELECT key FROM cache_locks;"), "0\nheld\n");
}

TEST(JournalCacheCommands, ReportStoresThatCantBeBuilt) {
    CacheProject project;
    Outcome redis = project.run("cache:clear", "CACHE_STORE=redis");
    EXPECT_EQ(redis.exit_code, 1);
    EXPECT_TRUE(has(redis, "failed to create cache store `redis`: the redis cache store needs the `redis` feature"))
        << redis.output;
    Outcome table = project.run("cache:clear", "CACHE_STORE=database DB_CACHE_TABLE=cache-table");
    EXPECT_EQ(table.exit_code, 1);
    EXPECT_TRUE(has(table, "the cache table `cache-table` must be letters, digits and underscores, optionally "
                           "schema-qualified"))
        << table.output;
    // The database store can't use connection `nope`, so the failover store logs the failed store
    // and moves on, and the clear still exits 0.
    Outcome failover = project.run("cache:clear", "CACHE_STORE=failover DB_CACHE_CONNECTION=nope");
    EXPECT_EQ(failover.exit_code, 0) << failover.output;
    EXPECT_TRUE(has(failover, "The cache failed over to its next store")) << failover.output;
    EXPECT_TRUE(has(failover, "failed_store=\"database\"")) << failover.output;
    EXPECT_TRUE(has(failover, "Cache store `failover` cleared.")) << failover.output;
}

TEST(JournalCacheLocks, ALockInTheDatabaseExcludesAnotherProcess) {
    CacheProject project;
    Outcome first = project.take_lock("first");
    EXPECT_EQ(first.exit_code, 0) << first.output;
    EXPECT_TRUE(has(first, "acquired")) << first.output;
    // The second process runs after the first has exited and is still refused, because the first
    // owner's row stays in cache_locks, as the final query shows.
    Outcome second = project.take_lock("second");
    EXPECT_EQ(second.exit_code, 0) << second.output;
    EXPECT_TRUE(has(second, "refused")) << second.output;
    EXPECT_EQ(project.sql("SELECT owner FROM cache_locks WHERE key LIKE '%nightly'"), "first\n");
}

}  // namespace
