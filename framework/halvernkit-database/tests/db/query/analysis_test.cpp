/*
 * Checks classify, which reads SQL text and reports its leading operation keyword and, when it can
 * name a single plain table, that table as the collection. Every row of the case table goes
 * through one loop: a row with no operation requires classify to return nothing, and any other row
 * must yield exactly the listed operation and collection.
 */
#include <halvern/db/query/analysis.hpp>

#include <gtest/gtest.h>

namespace halvern::db::query {
namespace {

// One expectation row. A missing operation means classify must return nothing. A missing
// collection means the operation is found but no table is named, as with a subquery in FROM, a
// table function, a second statement, CREATE INDEX or an unclosed WITH.
struct Case {
    std::string_view sql;
    std::optional<std::string_view> operation;
    std::optional<std::string_view> collection;
};

TEST(Classify, FollowsTheTable) {
    const Case cases[] = {
        {"select * from users where id = ?", "SELECT", "users"},
        {"SELECT a FROM main.users", "SELECT", "main.users"},
        {"SELECT * FROM [Post Tags]", "SELECT", "Post Tags"},
        {"SELECT * FROM [dbo].[t]", "SELECT", "dbo.t"},
        {"SELECT (SELECT x FROM a) FROM b", "SELECT", "b"},
        {"SELECT * FROM (SELECT 1) AS s", "SELECT", std::nullopt},
        {"SELECT * FROM json_each(?)", "SELECT", std::nullopt},
        {"SELECT 1; SELECT * FROM t", "SELECT", std::nullopt},
        {"(SELECT a FROM t) UNION SELECT b FROM u", "SELECT", "t"},
        {"INSERT INTO posts (title) VALUES (?)", "INSERT", "posts"},
        {"INSERT OR REPLACE INTO cache VALUES (?, ?)", "INSERT", "cache"},
        {"REPLACE INTO t VALUES (1)", "REPLACE", "t"},
        {"UPDATE users SET name = ?", "UPDATE", "users"},
        {"UPDATE SET x = 1", "UPDATE", std::nullopt},
        {"UPDATE OR IGNORE counters SET n = n + 1", "UPDATE", "counters"},
        {"INSERT INTO main.t DEFAULT VALUES", "INSERT", "main.t"},
        {"EXPLAIN QUERY PLAN SELECT * FROM t", "EXPLAIN", std::nullopt},
        {"DELETE FROM jobs WHERE id = ?", "DELETE", "jobs"},
        {"WITH r AS (SELECT 1) SELECT * FROM r", "SELECT", "r"},
        {"WITH RECURSIVE n(i) AS (SELECT 1) SELECT i FROM n", "SELECT", "n"},
        {"WITH a AS NOT MATERIALIZED (SELECT 1), b AS (SELECT 2) DELETE FROM t", "DELETE", "t"},
        {"WITH x AS (SELECT 1", "WITH", std::nullopt},
        {"CREATE TABLE IF NOT EXISTS jobs (id INTEGER)", "CREATE", "jobs"},
        {"CREATE TEMP TABLE t (a)", "CREATE", "t"},
        {"CREATE INDEX i ON t (a)", "CREATE", std::nullopt},
        {"CREATE TABLE IF x", "CREATE", std::nullopt},
        {"DROP TABLE IF EXISTS users", "DROP", "users"},
        {"ALTER TABLE users ADD COLUMN age INTEGER", "ALTER", "users"},
        {"PRAGMA foreign_keys = ON", "PRAGMA", std::nullopt},
        {"BEGIN", "BEGIN", std::nullopt},
        {"ROLLBACK TO SAVEPOINT s1", "ROLLBACK", std::nullopt},
        {"VALUES (1)", "VALUES", std::nullopt},
        {"-- note\nSELECT 1", "SELECT", std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"1 + 1", std::nullopt, std::nullopt},
        {"_x", std::nullopt, std::nullopt},
        {"select1", std::nullopt, std::nullopt},
        {"; SELECT 1", std::nullopt, std::nullopt},
        {"SELECT * FROM ONLY t", "SELECT", "t"},
        {"SELECT 'FROM (' FROM t", "SELECT", "t"},
        {"SELECT * FROM [a]]b]", "SELECT", "a]b"},
        {"SELECT * FROM \"\"", "SELECT", std::nullopt},
        {"SELECT * FROM main.(x)", "SELECT", "main"},
        {"select * From \"from\"", "SELECT", "from"},
    };
    for (const auto& c : cases) {
        // Labels any failure below with the SQL text, since every case shares the same assertions.
        SCOPED_TRACE(c.sql);
        auto found = classify(c.sql);
        if (!c.operation) {
            EXPECT_FALSE(found);
            continue;
        }
        // ASSERT_TRUE returns from the whole test body on failure, so the dereferences below never
        // touch an empty result, though later cases then go unchecked.
        ASSERT_TRUE(found);
        EXPECT_EQ(found->operation, *c.operation);
        // The expected view is turned into an owned string to compare with the result's
        // collection; an absent expectation must match an absent collection.
        EXPECT_EQ(found->collection, c.collection ? std::optional<std::string>(*c.collection) : std::nullopt);
    }
}

}  // namespace
}  // namespace halvern::db::query
