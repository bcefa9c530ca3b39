// The database flag store's statements and table, as the store compiles them for PostgreSQL and
// MariaDB, run on PostgreSQL 15 and MariaDB 10.11 (which ctest starts before this binary, with
// the query builder's real-server run). The MySQL dialect's upsert writes MySQL 8's row alias,
// which MariaDB lacks, so only the two servers' own dialects run here.

#include "servers/clients.hpp"

#include "feature/store/statements.hpp"

#include <halvern/db/builder/compile.hpp>
#include <halvern/db/schema/compile.hpp>

#include <gtest/gtest.h>

namespace halvern::feature::store::statements {
namespace {

using db::backend::Dialect;
using db::servers::Client;

// Connections opened once for the whole binary. `failure` holds the first error's text, and a
// client stays null if its connect failed or was skipped.
struct Servers {
    std::unique_ptr<Client> postgresql;
    std::unique_ptr<Client> mariadb;
    std::string failure;
};

Servers& servers() {
    // Runs once per process and stops at the first failure. It reads the ports from the server
    // state, connects PostgreSQL, and tries MariaDB only if PostgreSQL connected.
    static Servers s = [] {
        Servers out;
        auto state = db::servers::server_state(out.failure);
        if (!out.failure.empty()) return out;
        out.postgresql = db::servers::connect_postgresql(std::stoi(state["HALVERN_PG_PORT"]), out.failure);
        if (out.postgresql) out.mariadb = db::servers::connect_mariadb(std::stoi(state["HALVERN_MARIADB_PORT"]), out.failure);
        return out;
    }();
    return s;
}

// Compiles and runs one statement; the failure's text, with the SQL, or none.
std::optional<std::string> run(Client& client, Dialect dialect, Operation operation) {
    // Compiling can fail before any server is contacted; that error text is returned as is.
    auto compiled = db::builder::compile::compile(dialect, std::move(operation));
    if (!compiled) return compiled.error().to_string();
    // A run failure comes back as text, with the SQL appended so the assertion shows which
    // statement failed.
    if (auto failed = client.run(compiled->sql, compiled->values)) return *failed + "\n" + compiled->sql;
    return std::nullopt;
}

std::string scalar(Client& client, const std::string& sql) {
    std::string failure;
    auto value = client.scalar(sql, failure);
    // The "failed: " prefix keeps a failed query from ever equalling an expected value such as "1"
    // or "0".
    return value ? *value : "failed: " + failure;
}

TEST(FeatureStoreOnServers, TheTableAndEveryStatementRun) {
    // Stops before the null clients below could be dereferenced.
    if (!servers().failure.empty()) GTEST_FAIL() << servers().failure;
    const db::neutral::Timestamp now{1'800'000'000, 0};
    const std::vector<std::string_view> names = {"a", "b"};
    const std::vector<std::string_view> scopes = {"s1", "s2"};
    for (Dialect dialect : {Dialect::postgresql, Dialect::mariadb}) {
        SCOPED_TRACE(db::backend::debug_name(dialect));
        Client& client = dialect == Dialect::postgresql ? *servers().postgresql : *servers().mariadb;
        // A schema of its own: the query builder's run shares these servers, maybe at the same time.
        const bool postgresql = dialect == Dialect::postgresql;
        // Drops leftovers from an earlier run, recreates, and switches into it. PostgreSQL uses a
        // schema and `search_path`, MariaDB a database and `use`.
        for (const char* sql : {postgresql ? "drop schema if exists feature_store cascade" : "drop database if exists feature_store",
                                postgresql ? "create schema feature_store" : "create database feature_store",
                                postgresql ? "set search_path to feature_store" : "use feature_store"}) {
            ASSERT_FALSE(client.exec(sql)) << sql;
        }
        // The blueprint is filled by the store's own `define_table` and compiled as a create plan
        // for this dialect. Each step must be a plain statement and must run.
        db::schema::blueprint::Blueprint table(db::identifier::TableName::parse("features"), 0);
        define_table(table);
        auto steps = db::schema::compile::compile(
            db::schema::ChangePlan{db::schema::ChangePlan::Create{std::move(table).build()}}, dialect);
        ASSERT_TRUE(steps) << steps.error().to_string();
        for (const auto& step : *steps) {
            const auto* statement = step.as<db::schema::compile::PlanStep::Statement>();
            ASSERT_NE(statement, nullptr);
            ASSERT_FALSE(client.run(statement->sql, {})) << statement->sql;
        }
        const auto value_of = [&] { return scalar(client, "select value from features where name = 'a' and scope = 's1'"); };
        EXPECT_EQ(run(client, dialect, insert_if_absent("features", "a", "s1", "1", now)), std::nullopt);
        // A second insert-if-absent with "2" must leave the stored "1" in place.
        EXPECT_EQ(run(client, dialect, insert_if_absent("features", "a", "s1", "2", now)), std::nullopt);
        EXPECT_EQ(value_of(), "1");
        EXPECT_EQ(run(client, dialect, select_value("features", "a", "s1")), std::nullopt);
        // The upsert replaces the existing a/s1 (now "3") and inserts the new b/s2.
        EXPECT_EQ(run(client, dialect, upsert_value("features", "a", "s1", "3", now)), std::nullopt);
        EXPECT_EQ(run(client, dialect, upsert_value("features", "b", "s2", "4", now)), std::nullopt);
        EXPECT_EQ(value_of(), "3");
        // Sets every stored scope of "a"; a/s1 is checked.
        EXPECT_EQ(run(client, dialect, update_all_scopes("features", "a", "5", now)), std::nullopt);
        EXPECT_EQ(value_of(), "5");
        // The select statements only have to run; their rows aren't checked.
        EXPECT_EQ(run(client, dialect, select_values("features", names, scopes)), std::nullopt);
        EXPECT_EQ(run(client, dialect, select_names("features")), std::nullopt);
        EXPECT_EQ(run(client, dialect, delete_value("features", "a", "s1")), std::nullopt);
        EXPECT_EQ(run(client, dialect, delete_names("features", names)), std::nullopt);
        // Deleting a/s1, then every scope of "a" and "b", leaves no rows.
        EXPECT_EQ(scalar(client, "select count(*) from features"), "0");
        ASSERT_FALSE(client.exec(postgresql ? "drop schema feature_store cascade" : "drop database feature_store"));
    }
}

}  // namespace
}  // namespace halvern::feature::store::statements
