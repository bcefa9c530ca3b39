/*
 * Unit-tests the SQLite definition helpers that table rebuilds rely on. The first helper splits a
 * stored CREATE TABLE statement into column items, table constraints and a trailing suffix. The
 * second builds a new CREATE TABLE from that split plus a `TableRebuild`. The third rewrites only
 * the name inside a stored CREATE INDEX. All inputs are literal strings, so no database is opened.
 * They use each SQLite quoting style, to check that commas and parentheses inside names or
 * expressions stay within their own item.
 */
#include <halvern/db/schema/sqlite/definition.hpp>

#include <gtest/gtest.h>

namespace halvern::db::schema::sqlite {
namespace {

using compile::TableRebuild;

// Creates a rebuild with only its table set; each test fills in the changes it needs.
TableRebuild rebuild_of(std::string_view table) {
    TableRebuild rebuild;
    rebuild.table = identifier::TableName::parse(table);
    return rebuild;
}

TEST(SqliteDefinition, SplitsItemsOnlyAtTheOuterCommas) {
    // The table name "a,b" and the column names in backticks, brackets and single quotes contain
    // commas and parentheses. So do the nested `check` expressions. None of these may split an
    // item. Text after the closing parenthesis becomes the suffix.
    auto definition = parse_table_definition(
        "CREATE TABLE IF NOT EXISTS \"a,b\" (`x, (y)` decimal(8, 2) not null, [odd]] name] text, "
        "'q''s' int check (x in (1, (2))), constraint \"c1\" check (length(`x, (y)`) > 0), "
        "primary key (`x, (y)`)) WITHOUT ROWID, STRICT");
    ASSERT_TRUE(definition);
    EXPECT_EQ(definition->columns,
              (std::vector<std::string>{"`x, (y)` decimal(8, 2) not null", "[odd]] name] text",
                                        "'q''s' int check (x in (1, (2)))"}));
    EXPECT_EQ(definition->constraints,
              (std::vector<std::string>{"constraint \"c1\" check (length(`x, (y)`) > 0)", "primary key (`x, (y)`)"}));
    EXPECT_EQ(definition->suffix, "WITHOUT ROWID, STRICT");
    EXPECT_EQ(column_name(definition->columns[0]), "x, (y)");
    // Quotes are stripped and a doubled quote is unescaped, so 'q''s' reads as q's.
    EXPECT_EQ(column_name(definition->columns[2]), "q's");
    EXPECT_EQ(constraint_name(definition->constraints[0]), "c1");
    // A definition with an unclosed list, or with no list at all, fails to parse.
    EXPECT_FALSE(parse_table_definition("create table t (a int"));
    EXPECT_FALSE(parse_table_definition("create table t"));
}

TEST(SqliteDefinition, KeepsAnInlinePrimaryKeyAsATableConstraint) {
    TableDefinition definition{{"`id` integer primary key", "`n` int"}, {}, ""};
    TableRebuild rebuild = rebuild_of("t");
    // The change names `ID`, yet it still matches the column `id` regardless of case.
    rebuild.changed_columns = {{"ID", "`id` integer not null"}};
    rebuild.added_columns = {"`m` int"};
    rebuild.constraints = {"constraint `ck` check (`n` > 0)"};
    // The inline primary key is taken off the replaced column and reappears as a table constraint
    // using the spelling `ID` from the change. Added columns come after the existing ones, and new
    // constraints come after the key.
    EXPECT_EQ(build_create_table(definition, rebuild, "`main`.`__temp__t`").value_or("failed"),
              "create table `main`.`__temp__t` (`id` integer not null, `n` int, `m` int, primary key (`ID`), "
              "constraint `ck` check (`n` > 0))");

    rebuild.drop_primary = true;
    // With `drop_primary` set, the key moved out of the column is simply left out.
    EXPECT_EQ(build_create_table(definition, rebuild, "`main`.`__temp__t`").value_or("failed"),
              "create table `main`.`__temp__t` (`id` integer not null, `n` int, `m` int, constraint `ck` check (`n` > 0))");
}

TEST(SqliteDefinition, RefusesChangesTheTableCantTake) {
    TableDefinition definition{{"`id` integer primary key autoincrement", "`n` int"},
                               {"CONSTRAINT \"Fk_N\" foreign key (n) references t (id)"},
                               ""};
    TableRebuild missing_column = rebuild_of("main.t");
    missing_column.changed_columns = {{"x", "`x` int"}};
    // The message names the table as it was written, including the `main.` prefix.
    EXPECT_EQ(build_create_table(definition, missing_column, "t2").error().to_string(),
              "table `main.t` has no column `x` to change");

    TableRebuild inline_key = rebuild_of("t");
    inline_key.drop_primary = true;
    // The key sits inline on an `autoincrement` column, so it is refused rather than dropped.
    EXPECT_EQ(build_create_table(definition, inline_key, "t2").error().to_string(),
              "table `t` has no primary key that SQLite can drop; an auto-incrementing column keeps its key");

    TableRebuild dropped = rebuild_of("t");
    // `fk_n` matches the constraint named "Fk_N" regardless of case, and the whole constraint item
    // is removed.
    dropped.dropped_constraints = {"fk_n"};
    EXPECT_EQ(build_create_table(definition, dropped, "t2").value_or("failed"),
              "create table t2 (`id` integer primary key autoincrement, `n` int)");
    dropped.dropped_constraints = {"nope"};
    EXPECT_EQ(build_create_table(definition, dropped, "t2").error().to_string(),
              "table `t` has no foreign key or check named `nope`");
}

TEST(SqliteDefinition, RenamesOnlyTheIndexNameToken) {
    // Only the name token is replaced, and the new name is written in backticks. The schema
    // qualifier and the rest of the statement keep their original spelling.
    EXPECT_EQ(rename_index_sql("CREATE UNIQUE INDEX IF NOT EXISTS \"main\".\"old\" ON t (a)", "old", "new").value_or("failed"),
              "CREATE UNIQUE INDEX IF NOT EXISTS \"main\".`new` ON t (a)");
    // The doubled backtick in `o``ld` is unescaped before matching the name o`ld.
    EXPECT_EQ(rename_index_sql("create index `o``ld` on t (a)", "o`ld", "n").value_or("failed"), "create index `n` on t (a)");
    // A definition with no index name cannot be rewritten, so it is refused.
    EXPECT_EQ(rename_index_sql("create index on t (a)", "x", "n").error().to_string(),
              "can't read the definition of SQLite index `x`");
}

}  // namespace
}  // namespace halvern::db::schema::sqlite
