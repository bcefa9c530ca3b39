// The compiler's and schema compiler's golden statements for PostgreSQL, MySQL and MariaDB, run on
// PostgreSQL 15 and MariaDB 10.11 (the MySQL dialect's too, where MariaDB shares its grammar):
// each prepared and run with typed parameters over a schema made here, so that SQL a real server
// refuses fails. The workflow store's statements among them run over the tables the store makes.
// ctest starts the servers (servers.sh) before this binary runs.

#include "clients.hpp"

#include "db/builder/golden_cases.hpp"
#include "db/schema/schema_cases.hpp"

#include <halvern/db/builder/compile.hpp>
#include <halvern/db/schema/compile.hpp>
#include <halvern/json/parse.hpp>

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace halvern::db::servers {
namespace {

using backend::Dialect;
using builder::compile::CompiledSql;
using builder::execute::Operation;
using neutral::value::Value;

// Statements that stay golden-only: what these servers lack. Each must still be refused by its
// server, so an entry that starts to run is noticed and taken off the list.
struct GoldenOnly {
    // group is the golden test's group and name the case's name (for ColumnTypesRun, the type's
    // text in the dialect); together with dialect they identify one case.
    std::string_view group;
    std::string_view name;
    Dialect dialect;
    // Shown only in the failure message when a listed case runs.
    std::string_view reason;
};

// Reasons that several entries share.
constexpr std::string_view kMysql8 = "MySQL 8 only";
constexpr std::string_view kPostgresql18 = "virtual generated columns need PostgreSQL 18";
constexpr std::string_view kPgvector = "vectors need pgvector";
constexpr std::string_view kMariadbVectors = "vectors need MariaDB 11.7";
constexpr std::string_view kPostgis = "geometry needs PostGIS";
constexpr std::string_view kMysqlCollation = "utf8mb4_bin is a MySQL collation";
constexpr std::string_view kUpsertOnly = "`excluded` stands only in an upsert";

// Each entry is checked twice. Outcomes::check expects its case to be refused. After a test, each
// entry of that test's groups must have been reached, so an entry whose case was renamed or
// removed fails too.
constexpr GoldenOnly kGoldenOnly[] = {
    // `excluded` names the row of an upsert, where the upsert cases run it; this select shows its text.
    {"CompileExpr.EveryKind", "excluded, null and random", Dialect::postgresql, kUpsertOnly},
    {"CompileExpr.EveryKind", "excluded, null and random", Dialect::mysql, kUpsertOnly},
    {"CompileExpr.EveryKind", "excluded, null and random", Dialect::mariadb, kUpsertOnly},
    {"CompileSelect.OrderLimitOffsetAndLocks", "share skip locked", Dialect::mysql, kMysql8},  // for share
    {"CompileSelect.OrderLimitOffsetAndLocks", "nearest first", Dialect::postgresql, kPgvector},
    {"CompileSelect.OrderLimitOffsetAndLocks", "nearest first", Dialect::mariadb, kMariadbVectors},
    {"CompileExpr.EveryKind", "vectors", Dialect::postgresql, kPgvector},
    {"CompileExpr.EveryKind", "vectors", Dialect::mariadb, kMariadbVectors},
    {"CompileInsert.ConflictsAndReturning", "upsert", Dialect::mysql, kMysql8},  // as `excluded`
    {"CompileInsert.ConflictsAndReturning", "upsert on two keys with JSON-path assignments", Dialect::mysql, kMysql8},
    {"CreateTable.WritesColumnModifiersPerDialect", "generated columns take no null", Dialect::postgresql,
     kPostgresql18},
    {"CreateTable.WritesColumnModifiersPerDialect", "charset, collation and comment", Dialect::postgresql,
     kMysqlCollation},
    {"ColumnTypeSql.WritesEachKindPerDialect", "geometry", Dialect::postgresql, kPostgis},
    {"ColumnTypeSql.WritesEachKindPerDialect", "geography(geometry, 4326)", Dialect::postgresql, kPostgis},
    {"ColumnTypeSql.WritesEachKindPerDialect", "geometry srid 4326", Dialect::mysql, kMysql8},
    {"ColumnTypeSql.WritesEachKindPerDialect", "vector(3)", Dialect::postgresql, kPgvector},
    {"ColumnTypeSql.WritesEachKindPerDialect", "vector(3)", Dialect::mariadb, kMariadbVectors},
    {"CreateIndex.WritesEachKindPerDialect", "spatial", Dialect::postgresql, kPostgis},
    {"CreateIndex.WritesEachKindPerDialect", "vector", Dialect::postgresql, kPgvector},
    {"CreateIndex.WritesEachKindPerDialect", "vector", Dialect::mariadb, kMariadbVectors},
    {"AlterTable.WritesKeysAndCommandsPerDialect", "dropping keys and checks", Dialect::mysql, kMysql8},  // drop check
};

// Linear search on an exact match of group, name and dialect. A case listed for another dialect
// gives nullptr, as does an unlisted case.
const GoldenOnly* golden_only(std::string_view group, std::string_view name, Dialect dialect) {
    for (const GoldenOnly& entry : kGoldenOnly) {
        if (entry.group == group && entry.name == name && entry.dialect == dialect) return &entry;
    }
    return nullptr;
}

// The MySQL dialect runs on the MariaDB connection (see Servers::on), so two of the three dialects
// share one server.
constexpr Dialect kDialects[] = {Dialect::postgresql, Dialect::mysql, Dialect::mariadb};

// The builder's tables: every table and column the select and write cases name, typed as they
// use them.
constexpr std::string_view kPostgresqlSchema[] = {
    "drop schema if exists main cascade",
    "drop schema if exists golden cascade",
    "create schema main",
    "create schema golden",
    "set search_path to golden",
    "create table main.posts (id bigserial primary key, title text)",
    "create table users (id bigserial primary key, email text unique, name text, visits integer, a integer, b integer, "
    "meta jsonb, unique (a, b))",
    "create table posts (id bigserial primary key, title text, body text, views integer, draft boolean, user_id bigint, "
    "meta jsonb, options jsonb, o jsonb, a integer, b integer, ready boolean)",
    "create table drafts (like posts)",
    "create table t (id bigint, a integer, b integer, c integer, d integer, e integer, f integer, g integer, "
    "x integer, at timestamp, span interval, options jsonb, tags jsonb, o jsonb, m jsonb, title text, body text, flag boolean, "
    "views integer)",
    "create table u (id bigint)",
    "create table a (id bigint, x integer)",
    "create table b (id bigint, x integer)",
    "create table x (id bigint)",
    "create table y (id bigint)",
    "create table tags (id bigint)",
    "create table runs (id text primary key, status text)",
    "create table steps (run_id text, name text, status text, unique (run_id, name))",
};

// Mirrors the PostgreSQL tables, with databases standing in for schemas. jsonb becomes json,
// booleans tinyint(1), and the interval column an int. MATCH ... AGAINST needs a full-text index
// over exactly the columns it names, hence indexes on title, on title and body, and on body.
constexpr std::string_view kMariadbSchema[] = {
    "drop database if exists main",
    "drop database if exists golden",
    "create database main",
    "create database golden",
    "use golden",
    "create table main.posts (id bigint unsigned auto_increment primary key, title text)",
    "create table users (id bigint unsigned auto_increment primary key, email varchar(255) unique, name text, "
    "visits int, a int, b int, meta json, unique (a, b))",
    "create table posts (id bigint unsigned auto_increment primary key, title text, body text, views int, draft "
    "tinyint(1), user_id bigint unsigned, meta json, options json, o json, a int, b int, ready tinyint(1))",
    "create table drafts like posts",
    "create table t (id bigint, a int, b int, c int, d int, e int, f int, g int, x int, at datetime, span int, options json, "
    "tags json, o json, m json, title text, body text, flag tinyint(1), views int, fulltext (title), "
    "fulltext (title, body), fulltext (body))",
    "create table u (id bigint)",
    "create table a (id bigint, x int)",
    "create table b (id bigint, x int)",
    "create table x (id bigint)",
    "create table y (id bigint)",
    "create table tags (id bigint)",
    "create table runs (id varchar(36) primary key, status varchar(255))",
    "create table steps (run_id varchar(36), name varchar(255), status varchar(255), unique (run_id, name))",
};

// mariadb stays null when PostgreSQL fails to connect; failure then holds that error.
struct Servers {
    std::unique_ptr<Client> postgresql;
    std::unique_ptr<Client> mariadb;
    std::string failure;

    // Every dialect other than postgresql goes to MariaDB, mysql included. run_builder_groups
    // skips sqlite before it gets here.
    Client& on(Dialect dialect) { return dialect == Dialect::postgresql ? *postgresql : *mariadb; }
};

// Both servers, connected once; `failure` says why when they aren't there.
Servers& servers() {
    // The static is initialised once, and a failure is kept, not retried: each RealServers test
    // reports the same text.
    static Servers s = [] {
        Servers out;
        auto state = server_state(out.failure);
        if (!out.failure.empty()) return out;
        out.postgresql = connect_postgresql(std::stoi(state["HALVERN_PG_PORT"]), out.failure);
        // MariaDB is tried only after PostgreSQL connected, so failure always holds the first
        // error.
        if (out.postgresql) out.mariadb = connect_mariadb(std::stoi(state["HALVERN_MARIADB_PORT"]), out.failure);
        return out;
    }();
    return s;
}

std::string_view server_name(Dialect dialect) {
    // The mysql dialect is also named MariaDB 10.11, because that is where it runs.
    return dialect == Dialect::postgresql ? "PostgreSQL 15" : "MariaDB 10.11";
}

// Runs setup statements; the first failure fails the test.
bool setup(Client& client, std::span<const std::string_view> statements) {
    // Statements run in order, and the first failure stops the rest.
    for (std::string_view sql : statements) {
        if (auto failed = client.exec(std::string(sql))) {
            ADD_FAILURE() << "setup `" << sql << "`: " << *failed;
            return false;
        }
    }
    return true;
}

class RealServers : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_FAIL in SetUp ends the test before its body, so no test body touches a missing
        // connection.
        if (!servers().failure.empty()) GTEST_FAIL() << servers().failure;
    }
};

// Whether one golden case's statement runs, or (golden-only) is refused.
struct Outcomes {
    // The listed entries a test actually reached, compared with kGoldenOnly after the test.
    std::set<std::tuple<std::string, std::string, Dialect>> golden_only_met;

    void check(std::string_view group, std::string_view name, Dialect dialect, const std::string& sql, Outcome failed) {
        // A listed case is recorded as reached and must fail. Any other case must succeed.
        const GoldenOnly* only = golden_only(group, name, dialect);
        if (only != nullptr) {
            golden_only_met.emplace(std::string(group), std::string(name), dialect);
            EXPECT_TRUE(failed.has_value()) << group << " / " << name << " for " << backend::debug_name(dialect)
                                            << " is listed as golden-only (" << only->reason << ") but runs on "
                                            << server_name(dialect) << ": take it off the list\n" << sql;
            return;
        }
        EXPECT_FALSE(failed.has_value()) << group << " / " << name << " for " << backend::debug_name(dialect) << " on "
                                         << server_name(dialect) << ": " << failed.value_or("") << "\n" << sql;
    }
};

template <class Tree>
void run_builder_groups(const std::vector<builder::compile::golden::Group<Tree>>& groups, Outcomes& outcomes) {
    for (const auto& group : groups) {
        for (const auto& c : group.cases()) {
            std::string_view previous;
            // The four expected columns follow the golden dialect order, sqlite included. "="
            // repeats the column before it, and previous holds the resolved text, so with {"A",
            // "=", "=", "B"} columns 1 and 2 both mean "A".
            for (std::size_t i = 0; i < 4; ++i) {
                const std::string_view want = c.expected[i] == "=" ? previous : c.expected[i];
                previous = want;
                const Dialect dialect = builder::compile::golden::kDialects[i];
                // sqlite has no server here, and a case whose expected text is an error has no SQL
                // to run for that dialect.
                if (dialect == Dialect::sqlite || want.starts_with("error: ")) continue;
                auto compiled = builder::compile::compile(dialect, builder::compile::golden::operation_of(c.make()));
                // ASSERT in this void helper returns from the helper only; the test goes on with
                // its next call.
                ASSERT_TRUE(compiled) << compiled.error().to_string();
                Client& client = servers().on(dialect);
                // Each statement in a transaction of its own, rolled back: the tables stay empty.
                ASSERT_FALSE(client.exec(dialect == Dialect::postgresql ? "begin" : "start transaction"));
                // The failure is held until after the rollback, so the rollback runs before the
                // outcome is checked.
                Outcome failed = client.run(compiled->sql, compiled->values);
                ASSERT_FALSE(client.exec("rollback"));
                outcomes.check(group.name, c.name, dialect, compiled->sql, std::move(failed));
            }
        }
    }
}

// The workflow store's five tables beside the builder's, made by the schema cases' statements as
// the store makes them, so that its statements run over its own keys and column types.
bool workflow_store_schema(Client& client, Dialect dialect) {
    // Each table's blueprint is compiled as a create-if-missing plan, the flag SchemaGoldensRun
    // sets for create_if_not_exists groups, and its statements are run as they come.
    for (const auto& c : schema::compile::goldens::workflow_store_tables()) {
        schema::blueprint::Blueprint b(identifier::TableName::parse(c.table), 0);
        c.fill(b);
        schema::ChangePlan plan{schema::ChangePlan::Create{std::move(b).build(), true}};
        auto steps = schema::compile::compile(std::move(plan), dialect);
        if (!steps) {
            ADD_FAILURE() << c.table << ": " << steps.error().to_string();
            return false;
        }
        for (const schema::compile::PlanStep& step : *steps) {
            // Only statement steps can be sent to a server; any other kind of step fails the
            // setup.
            const auto* statement = step.as<schema::compile::PlanStep::Statement>();
            if (statement == nullptr) {
                ADD_FAILURE() << c.table << ": a step that isn't a statement";
                return false;
            }
            if (auto failed = client.exec(statement->sql)) {
                ADD_FAILURE() << "setup `" << statement->sql << "`: " << *failed;
                return false;
            }
        }
    }
    return true;
}

// Makes the builder's tables once per run.
bool builder_schema() {
    // The && chain stops at the first failure, and the static keeps that false result for every
    // later test. The workflow tables come after the builder schema, whose "set search_path to
    // golden" and "use golden" decide where they are made. That path and database are session
    // state set only here; SchemaGoldensRun and ColumnTypesRun switch the sessions to ddl, so the
    // tests that use these tables rely on being declared before those two.
    static const bool made = setup(*servers().postgresql, kPostgresqlSchema) && setup(*servers().mariadb, kMariadbSchema) &&
                             workflow_store_schema(*servers().postgresql, Dialect::postgresql) &&
                             workflow_store_schema(*servers().mariadb, Dialect::mariadb);
    return made;
}

TEST_F(RealServers, BuilderGoldensRun) {
    ASSERT_TRUE(builder_schema());
    Outcomes outcomes;
    run_builder_groups(builder::compile::golden::select_groups(), outcomes);
    run_builder_groups(builder::compile::golden::write_groups(), outcomes);
    run_builder_groups(builder::compile::golden::workflow_store_groups(), outcomes);
    // Only entries of Compile groups belong to this test; the schema and column type tests check
    // the rest.
    for (const GoldenOnly& entry : kGoldenOnly) {
        if (!entry.group.starts_with("Compile")) continue;
        EXPECT_TRUE(outcomes.golden_only_met.contains({std::string(entry.group), std::string(entry.name), entry.dialect}))
            << entry.group << " / " << entry.name << " is listed as golden-only but names no golden case";
    }
}

TEST_F(RealServers, JsonPathAssignmentsMakeTheMissingParents) {
    ASSERT_TRUE(builder_schema());
    using namespace builder::compile::golden;
    using builder::Values;
    // keep stays as it was, a and a.c are created as nested objects, and tags becomes an array
    // with "y" at index 0.
    const auto want = json::parse(R"({"keep": true, "a": {"b": 1, "c": {"d": "x"}}, "tags": ["y"]})");
    ASSERT_TRUE(want);
    for (Dialect dialect : kDialects) {
        SCOPED_TRACE(backend::debug_name(dialect));
        Client& client = servers().on(dialect);
        ASSERT_FALSE(client.exec(dialect == Dialect::postgresql ? "begin" : "start transaction"));
        // Row 7 starts with only "keep" in options, so every parent the paths name is missing.
        ASSERT_FALSE(client.exec(R"(insert into posts (id, options) values (7, '{"keep": true}'))"));
        auto compiled = builder::compile::compile(
            dialect, update(filtered("posts", {col("id").eq(7)}),
                            Values().set("options->a->b", 1).set("options->a->c->d", "x").set("options->tags[0]", "y")));
        ASSERT_TRUE(compiled) << compiled.error().to_string();
        EXPECT_FALSE(client.run(compiled->sql, compiled->values)) << compiled->sql;
        std::string failure;
        // The column comes back as text and is compared after parsing, so key order and spacing
        // may differ between servers.
        auto stored = client.scalar("select options from posts where id = 7", failure);
        ASSERT_TRUE(stored) << failure;
        auto document = json::parse(*stored);
        ASSERT_TRUE(document) << *stored;
        EXPECT_EQ(*document, *want) << *stored;
        // The rollback removes row 7, so the next dialect can insert it again.
        ASSERT_FALSE(client.exec("rollback"));
    }
}

// The schema cases' tables: `users`, which foreign keys reference, and for the alter cases a
// `posts` with the columns and keys they change, drop and rename.
constexpr std::string_view kPostgresqlBefore[] = {
    "drop schema if exists ddl cascade",
    "create schema ddl",
    "set search_path to ddl",
    "create table users (id bigserial primary key)",
};
// id is a serial without a primary key, so a case can add one, as the kBeforeCase entry does.
constexpr std::string_view kPostgresqlPosts[] = {
    "create table posts (id serial, a integer, b integer, c integer, e integer, f integer, g integer, n integer, "
    "m integer, old_id integer, title varchar(255), body text, status varchar(255), user_id bigint, t text)",
    "alter table posts add constraint posts_e_unique unique (e)",
    "create index posts_f_index on posts (f)",
    "create index g on posts (g)",
};
constexpr std::string_view kMariadbBefore[] = {
    "drop database if exists ddl",
    "create database ddl",
    "use ddl",
    "create table users (id bigint unsigned auto_increment primary key)",
};
// A spatial index needs a NOT NULL geometry column. id is NOT NULL with a plain key, so a primary
// key can be added to it.
constexpr std::string_view kMariadbPosts[] = {
    "create table posts (id bigint unsigned not null, a int, b int, c int, e int, f int, g int, n int, m int, "
    "old_id int, title varchar(255), body text, status varchar(255), user_id bigint unsigned, "
    "place geometry not null, t text, key (id), unique key posts_e_unique (e), key posts_f_index (f), key g (g))",
};

// What single cases find before they run, beyond the tables above.
struct Before {
    std::string_view name;
    std::string_view postgresql;
    std::string_view mariadb;
};
// Gives the key-dropping case a primary key, a foreign key and a check to drop; the statement is
// the same text on both servers.
constexpr Before kBeforeCase[] = {
    {"dropping keys and checks",
     "alter table posts add primary key (id), add constraint fk foreign key (user_id) references users (id), "
     "add constraint ck check (n > 0)",
     "alter table posts add primary key (id), add constraint fk foreign key (user_id) references users (id), "
     "add constraint ck check (n > 0)"},
};

TEST_F(RealServers, SchemaGoldensRun) {
    using schema::compile::goldens::Golden;
    Outcomes outcomes;
    for (const auto& group : schema::compile::goldens::golden_groups()) {
        // Only alter groups get the posts table; every case gets users.
        const bool alter = group.make == schema::compile::goldens::alter;
        // A table made if missing is made twice: the second run must change nothing and succeed.
        const bool if_missing = group.make == schema::compile::goldens::create_if_not_exists;
        for (const Golden& c : group.cases()) {
            for (Dialect dialect : kDialects) {
                const std::string& want = dialect == Dialect::postgresql ? c.postgresql
                                          : dialect == Dialect::mysql    ? c.mysql
                                                                         : c.mariadb;
                if (want.starts_with("error: ")) continue;
                Client& client = servers().on(dialect);
                const bool postgresql = dialect == Dialect::postgresql;
                // Each case starts from a freshly dropped and recreated ddl schema or database, so
                // no case sees another's tables.
                ASSERT_TRUE(postgresql ? setup(client, kPostgresqlBefore) : setup(client, kMariadbBefore));
                if (alter) {
                    ASSERT_TRUE(postgresql ? setup(client, kPostgresqlPosts) : setup(client, kMariadbPosts));
                }
                // Entries match on the case name alone, across groups and dialects.
                for (const Before& before : kBeforeCase) {
                    if (before.name != c.name) continue;
                    // A one-element array, so the single statement can go through setup's span.
                    const std::string_view statements[] = {postgresql ? before.postgresql : before.mariadb};
                    ASSERT_TRUE(setup(client, statements));
                }
                schema::blueprint::Blueprint b(identifier::TableName::parse(c.table), 0);
                c.fill(b);
                // Alter groups compile an Alter plan; all others compile a Create, with if_missing
                // set only for create_if_not_exists groups.
                schema::ChangePlan plan = alter ? schema::ChangePlan{schema::ChangePlan::Alter{std::move(b).build()}}
                                                : schema::ChangePlan{schema::ChangePlan::Create{std::move(b).build(), if_missing}};
                auto steps = schema::compile::compile(std::move(plan), dialect);
                ASSERT_TRUE(steps) << steps.error().to_string();
                Outcome failed;
                std::string sql;
                // The steps run twice for if_missing cases. The loop ends after the first failure,
                // and sql keeps the statement that failed, or otherwise the last one run.
                for (int round = 0; round < (if_missing ? 2 : 1) && !failed; ++round) {
                    for (const schema::compile::PlanStep& step : *steps) {
                        const auto* statement = step.as<schema::compile::PlanStep::Statement>();
                        ASSERT_NE(statement, nullptr) << c.name << ": a step that isn't a statement";
                        sql = statement->sql;
                        failed = client.run(sql, {});
                        if (failed) break;
                    }
                }
                outcomes.check(group.name, c.name, dialect, sql, std::move(failed));
            }
        }
    }
    // Only Create and Alter groups belong to this test.
    for (const GoldenOnly& entry : kGoldenOnly) {
        if (!entry.group.starts_with("Create") && !entry.group.starts_with("Alter")) continue;
        EXPECT_TRUE(outcomes.golden_only_met.contains({std::string(entry.group), std::string(entry.name), entry.dialect}))
            << entry.group << " / " << entry.name << " is listed as golden-only but names no golden case";
    }
}

// Each column type in a table of its own; a type case is named by its text in the dialect.
TEST_F(RealServers, ColumnTypesRun) {
    // The case name checked against kGoldenOnly is want, the dialect's type text, so the listed
    // names must be that text, e.g. "vector(3)".
    constexpr std::string_view group = "ColumnTypeSql.WritesEachKindPerDialect";
    Outcomes outcomes;
    for (Dialect dialect : kDialects) {
        Client& client = servers().on(dialect);
        // ddl is reset once per dialect; after that, only the types table is dropped before each
        // case.
        ASSERT_TRUE(dialect == Dialect::postgresql ? setup(client, kPostgresqlBefore) : setup(client, kMariadbBefore));
        for (const auto& c : schema::compile::goldens::column_type_sql_writes_each_kind_per_dialect()) {
            const std::string& want = dialect == Dialect::postgresql ? c.postgresql
                                      : dialect == Dialect::mysql    ? c.mysql
                                                                     : c.mariadb;
            if (want.starts_with("error: ")) continue;
            // A table named types with one column c of the case's type.
            schema::blueprint::Blueprint b(identifier::TableName::parse("types"), 0);
            b.add_column("c", c.type);
            auto steps =
                schema::compile::compile(schema::ChangePlan{schema::ChangePlan::Create{std::move(b).build()}}, dialect);
            ASSERT_TRUE(steps) << steps.error().to_string();
            // Only the first step is run, which is expected to be the create table.
            const auto* statement = steps->front().as<schema::compile::PlanStep::Statement>();
            ASSERT_NE(statement, nullptr);
            // Every case creates the same table name, so the previous case's table is dropped
            // first.
            ASSERT_FALSE(client.exec("drop table if exists types"));
            outcomes.check(group, want, dialect, statement->sql, client.run(statement->sql, {}));
        }
    }
    for (const GoldenOnly& entry : kGoldenOnly) {
        if (entry.group != group) continue;
        EXPECT_TRUE(outcomes.golden_only_met.contains({std::string(entry.group), std::string(entry.name), entry.dialect}))
            << entry.group << " / " << entry.name << " is listed as golden-only but names no golden case";
    }
}

}  // namespace
}  // namespace halvern::db::servers
