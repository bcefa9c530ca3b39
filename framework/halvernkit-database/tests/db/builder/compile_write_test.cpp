/*
 * Checks the compiled insert, update, delete and truncate statements. Most tests hand a golden
 * table to `expect_all`, which compares the text for every dialect. The rest compile one tree per
 * dialect and check the bound value list directly, or the error text that `text_of` renders.
 */
#include "compiled_statement.hpp"
#include "db/builder/golden_cases.hpp"

#include <halvern/db/builder/compile.hpp>
#include <halvern/db/builder/execute/operation.hpp>
#include <halvern/db/select.hpp>
#include <halvern/json/parse.hpp>

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace halvern::db::builder::compile {
namespace {

using backend::Dialect;
using execute::Operation;
using neutral::value::Value;
using namespace golden;
using goldens::json;

TEST(CompileInsert, RowsColumnsAndTargets) { expect_all(golden::compile_insert_rows_columns_and_targets()); }

TEST(CompileInsert, ConflictsAndReturning) { expect_all(golden::compile_insert_conflicts_and_returning()); }

TEST(CompileInsert, InsertSelect) { expect_all(golden::compile_insert_insert_select()); }

TEST(CompileUpdate, AssignmentsAndFilters) { expect_all(golden::compile_update_assignments_and_filters()); }

TEST(CompileUpdate, JsonPathAssignmentsMergePerColumn) { expect_all(golden::compile_update_json_path_assignments_merge_per_column()); }

TEST(CompileUpdate, JsonPathValuesAreBoundAsJson) {
    // `compile` takes the tree by value, so the lambda builds a fresh tree for each dialect.
    auto make = [] { return update("posts", Values().set("options->a", 1).set("options->b", "x").set("title", "t")); };
    auto pg = compile(Dialect::postgresql, make());
    ASSERT_TRUE(pg);
    // PostgreSQL binds each JSON-path value as a JSON value (1 and "x" with its quotes), while the
    // plain `title` column stays text.
    EXPECT_EQ(pg->values, (std::vector<Value>{json("1"), json("\"x\""), Value("t")}));
    auto sqlite = compile(Dialect::sqlite, make());
    ASSERT_TRUE(sqlite);
    // SQLite binds the same JSON encodings, but as text.
    EXPECT_EQ(sqlite->values, (std::vector<Value>{Value("1"), Value("\"x\""), Value("t")}));
    auto mysql = compile(Dialect::mysql, make());
    ASSERT_TRUE(mysql);
    // MySQL binds the raw values: the integer stays an `int32`, and the text has no JSON quotes.
    EXPECT_EQ(mysql->values, (std::vector<Value>{Value(std::int32_t{1}), Value("x"), Value("t")}));
}

TEST(CompileInsert, RowValuesFollowTheFirstRowsColumns) {
    std::vector<Values> rows = one(Values().set("title", "a").set("views", 1));
    rows.push_back(Values().set("views", 2).set("title", "b"));
    auto compiled = compile(Dialect::sqlite, golden::insert("posts", std::move(rows)));
    ASSERT_TRUE(compiled);
    // The second row's `views` and `title` are bound in the first row's column order: title, then
    // views.
    EXPECT_EQ(compiled->values, (std::vector<Value>{Value("a"), Value(std::int32_t{1}), Value("b"), Value(std::int32_t{2})}));
}

TEST(CompileDelete, FiltersAndAliases) {
    expect_all(golden::compile_delete_filters_and_aliases());
    Select ordered(Source::table("posts"));
    ordered.order_by.push_back(col("id").desc());
    ordered.limit = 1;
    // An update whose selection carries an ordering is refused with this message, even with a
    // `limit` present.
    EXPECT_EQ(text_of(compile(Dialect::sqlite, update(std::move(ordered), Values().set("a", 1)))),
              "error: `update` can't use `order_by`; filter with a subquery instead");
}

TEST(CompileTruncate, PerDialect) { expect_all(golden::compile_truncate_per_dialect()); }

}  // namespace
}  // namespace halvern::db::builder::compile
