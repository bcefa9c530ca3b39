/*
 * Checks the schema compiler's output for column types and `create` changes against expected text
 * in PostgreSQL, MySQL, MariaDB and SQLite. Most tests pass a shared case table from
 * schema_cases.hpp to `expect_goldens`, together with `create` or `create_if_not_exists`. That
 * helper compiles each case's fill for every dialect and compares the result with that dialect's
 * field. The remaining tests call `create` directly to cover schema-qualified sequences, refusals
 * that don't depend on the dialect, and dialect-specific escaping of comments and enumeration
 * values.
 */
#include <halvern/db/schema/compile.hpp>

#include "db/schema/compile_support.hpp"
#include "db/schema/schema_cases.hpp"

namespace halvern::db::schema::compile {
namespace {

using namespace goldens;
using blueprint::ColumnDefinition;
using builder::expr::BinaryOp;
using builder::expr::col;
using builder::expr::CompareOp;
using builder::expr::Expr;

// Compiles one column, named `c`, of the given type. A refusal becomes "error: " followed by the
// message, so a success and a refusal compare as plain strings against the same `TypeCase` fields.
std::string type_sql(Dialect dialect, const ColumnType& type) {
    Compiler c{dialect, {}};
    auto sql = column_type_sql(c, ColumnDefinition("c", type));
    return sql ? *sql : "error: " + sql.error().to_string();
}

TEST(ColumnTypeSql, WritesEachKindPerDialect) {
    for (const TypeCase& c : column_type_sql_writes_each_kind_per_dialect()) {
        // Each case is traced by its type kind and its SQLite text, so a failing row inside the
        // loop can be identified.
        SCOPED_TRACE(std::string(c.type.name()) + " " + c.sqlite);
        EXPECT_EQ(type_sql(Dialect::postgresql, c.type), c.postgresql);
        EXPECT_EQ(type_sql(Dialect::mysql, c.type), c.mysql);
        EXPECT_EQ(type_sql(Dialect::mariadb, c.type), c.mariadb);
        EXPECT_EQ(type_sql(Dialect::sqlite, c.type), c.sqlite);
    }
}

TEST(CreateTable, WritesColumnModifiersPerDialect) {
    expect_goldens(create_table_writes_column_modifiers_per_dialect(), create);
}

TEST(CreateTable, WritesDefaultsPerDialect) {
    expect_goldens(create_table_writes_defaults_per_dialect(), create);
}

TEST(CreateTable, WritesKeysChecksOptionsAndFollowingStatements) {
    expect_goldens(create_table_writes_keys_checks_options_and_following_statements(), create);
}

TEST(CreateTable, IfNotExistsDeclaresItsKeysInside) {
    expect_goldens(create_table_if_not_exists_declares_its_keys_inside(), create_if_not_exists);
}

TEST(CreateTable, WorkflowStoreTables) { expect_goldens(workflow_store_tables(), create_if_not_exists); }

// A start value on a temporary table in schema `s` takes a second statement in PostgreSQL and
// MySQL. PostgreSQL restarts the sequence named table_column_seq, qualified with the table's own
// schema. MySQL sets the table's `auto_increment` instead. SQLite's expected text has no statement
// for the start value.
TEST(CreateTable, RestartsSequencesInsideTheTablesSchema) {
    auto fill = [](Blueprint& b) {
        b.increments("id").starting_value(100);
        b.temporary();
    };
    EXPECT_EQ(create(Dialect::postgresql, fill, "s.posts"),
              R"(create temporary table "s"."posts" ("id" serial not null primary key); )"
              R"(alter sequence "s"."posts_id_seq" restart with 100)");
    EXPECT_EQ(create(Dialect::mysql, fill, "s.posts"),
              "create temporary table `s`.`posts` (`id` int unsigned not null auto_increment primary key); "
              "alter table `s`.`posts` auto_increment = 100");
    EXPECT_EQ(create(Dialect::sqlite, fill, "s.posts"),
              "create temporary table `s`.`posts` (`id` integer primary key autoincrement not null)");
}

TEST(CreateTable, RefusesWhatCantBecomeSql) {
    const std::string backslash = "error: MySQL and MariaDB comments and enumeration values can't contain `\\` or NUL, as in `a\\b`";
    // The length 3 is passed explicitly so the embedded NUL stays in the string; constructing from
    // the literal alone would stop at the NUL.
    const std::string nul_value = std::string("a\0b", 3);
    // Each case puts its refusal in the `sqlite` field and leaves the other fields empty, because
    // the loop below compares every dialect against that one field.
    const Golden cases[] = {
        {"a drop in create, before the changed column",
         [](Blueprint& b) {
             // Here `change` is declared before the drop, but the expected error is still about
             // `drop_column`.
             b.string("s").change();
             b.drop_column({"x"});
         },
         "", "", "", "error: `drop_column` can't run in `create`; use `alter`"},
        {"a changed column", [](Blueprint& b) { b.string("s").change(); }, "", "", "",
         "error: `change` can't run in `create`, as on column `s`"},
        {"a modifier that doesn't apply", [](Blueprint& b) { b.integer("votes").length(3); }, "", "", "",
         "error: `length` doesn't apply to the integer column `votes`"},
        {"a start without auto-increment", [](Blueprint& b) { b.integer("n").starting_value(5); }, "", "", "",
         "error: `starting_value` needs an auto-incrementing column; add `auto_increment` to column `n`"},
        {"a conversion without change", [](Blueprint& b) { b.integer("n").using_(col("m")); }, "", "", "",
         "error: `using` converts the values of a column that `change` changes; add `change` to column `n`"},
    };
    for (const Golden& c : cases) {
        SCOPED_TRACE(c.name);
        for (Dialect d : {Dialect::postgresql, Dialect::mysql, Dialect::mariadb, Dialect::sqlite}) {
            // Every dialect is held to the same text, so these refusals must not depend on the
            // dialect.
            EXPECT_EQ(create(d, c.fill), c.sqlite);
        }
    }
    // An engine name with a space is refused for MySQL. SQLite's expected SQL leaves the engine
    // out and raises no error.
    auto engine = [](Blueprint& b) { b.integer("n"); b.engine("Inno DB"); };
    EXPECT_EQ(create(Dialect::mysql, engine), "error: `Inno DB` must contain only letters, digits, and `_`");
    EXPECT_EQ(create(Dialect::sqlite, engine), "create table `posts` (`n` integer not null)");
    // The collation name is validated for SQLite too, so `;` and the space are refused there.
    auto collation = [](Blueprint& b) { b.string("s").collation("nocase; drop"); };
    EXPECT_EQ(create(Dialect::sqlite, collation), "error: `nocase; drop` must contain only letters, digits, and `_`");

    // A backslash in column and table comments is refused by MySQL and MariaDB. PostgreSQL writes
    // an E'' string with the backslash doubled. SQLite's expected SQL leaves comments out.
    auto comment = [](Blueprint& b) { b.integer("n").comment("a\\b"); b.comment("a\\b"); };
    EXPECT_EQ(create(Dialect::mysql, comment), backslash);
    EXPECT_EQ(create(Dialect::mariadb, comment), backslash);
    EXPECT_EQ(create(Dialect::postgresql, comment),
              R"(create table "posts" ("n" integer not null); comment on column "posts"."n" is E'a\\b'; )"
              R"(comment on table "posts" is E'a\\b')");
    EXPECT_EQ(create(Dialect::sqlite, comment), "create table `posts` (`n` integer not null)");
    // An enumeration value containing NUL gets the same MariaDB refusal, and the raw value is
    // quoted in the message.
    auto nul = [&](Blueprint& b) { b.add_column("e", {ColumnType::Enumeration{{nul_value}}}); };
    EXPECT_EQ(create(Dialect::mariadb, nul),
              "error: MySQL and MariaDB comments and enumeration values can't contain `\\` or NUL, as in `" + nul_value + "`");
}

}  // namespace
}  // namespace halvern::db::schema::compile
