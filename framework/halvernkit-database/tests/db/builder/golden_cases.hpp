/*
 * Declares the compiler's golden case tables and the small builders that their definitions use to
 * assemble select, insert and update trees. Each table is a function returning `Case` values for
 * one dialect test, and `Group` pairs that function with its test's name. The three group lists
 * are how a runner reaches the tables. Nothing here builds a case until a runner calls a table's
 * function.
 */
#pragma once

#include "db/builder/dialect_cases.hpp"

#include <halvern/db/builder/compile.hpp>
#include <halvern/db/builder/execute/operation.hpp>
#include <halvern/db/select.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The compiler's golden cases, shared by the golden-text tests and by the tests that run the
// PostgreSQL and MySQL-family statements on real servers; the helpers build their trees.
namespace halvern::db::builder::compile::golden {

using namespace expr;

// A select over the named table with no columns or filter set; each of the select helpers below
// builds on it.
inline Select from(std::string_view table) { return Select(Source::table(table)); }
// Appends the condition, so the new condition is added to the select's filter list.
inline Select with_filter(std::string_view table, Condition condition) {
    Select s = from(table);
    s.filter.push_back(std::move(condition));
    return s;
}
// Always uses table "t", like `where` below, so expression cases share one source and differ only
// in the selected column.
inline Select selecting(Expr e) {
    Select s = from("t");
    s.columns.emplace_back(std::move(e));
    return s;
}
inline Select where(Condition condition) { return with_filter("t", std::move(condition)); }
// Moves each query into the union in the order given, leaving the passed vector holding moved-from
// selects.
inline Source union_of(bool all, std::vector<Select> queries) {
    Source::Union u{all, {}};
    for (Select& q : queries) u.queries.emplace_back(std::move(q));
    return u;
}
inline Condition like(Expr subject, Expr pattern, LikeEscape escape, LikeCase letter_case) {
    return Condition::Like{std::move(subject), std::move(pattern), escape, letter_case};
}
// The search text is always "fast cars"; only the columns, the mode and the optional language vary
// between cases.
inline Search search_of(std::vector<Expr> columns, SearchMode mode, std::optional<std::string> language = std::nullopt) {
    return Search{std::move(columns), "fast cars", std::move(language), mode};
}
inline Expr binary(Expr a, BinaryOp op, Expr b) { return Expr::Binary{std::move(a), op, std::move(b)}; }

// Conflict and returning default to their default-constructed values, so a plain insert needs only
// the table and the rows.
inline execute::Operation insert(std::string_view table, std::vector<Values> rows, execute::Conflict conflict = {},
                                 execute::Returning returning = {}) {
    return execute::Operation::Insert{Source::table(table), std::move(rows), std::move(conflict), std::move(returning)};
}
inline std::vector<Values> one(Values row) {
    std::vector<Values> rows;
    rows.push_back(std::move(row));
    return rows;
}
// Builds the upsert form of a conflict: `unique_by` gives the key columns and `update` holds the
// assignments.
inline execute::Conflict upsert(std::vector<Expr> unique_by, Values update) {
    return execute::Conflict{execute::Conflict::Upsert{std::move(unique_by), std::move(update)}};
}
// Unlike `with_filter`, replaces the whole filter list at once.
inline Select filtered(std::string_view table, std::vector<Condition> filter) {
    Select s(Source::table(table));
    s.filter = std::move(filter);
    return s;
}
inline execute::Operation update(Select query, Values assignments) {
    return execute::Operation::Update{std::move(query), std::move(assignments)};
}
// Updates every row of the table, since its select carries no filter.
inline execute::Operation update(std::string_view table, Values assignments) {
    return update(Select(Source::table(table)), std::move(assignments));
}
// The expression views + 1, built from column views and the integer 1.
inline Expr binary_add() { return Expr::Binary{col("views"), BinaryOp::add, Expr(1)}; }
// The posts table as a subquery under alias p.
inline Source subquery() { return Source::Subquery{Select(Source::table("posts")), "p"}; }

/// The golden tables of selects and of writes, each named by the test that checks its texts.
std::vector<Case<Select>> compile_select_lists_sources_joins_and_filters();
std::vector<Case<Select>> compile_select_unions();
std::vector<Case<Select>> compile_select_order_limit_offset_and_locks();
std::vector<Case<Select>> compile_expr_every_kind();
std::vector<Case<Select>> compile_condition_every_kind();
std::vector<Case<Select>> compile_json_paths_comparisons_and_tests();
std::vector<Case<execute::Operation>> compile_insert_rows_columns_and_targets();
std::vector<Case<execute::Operation>> compile_insert_conflicts_and_returning();
std::vector<Case<execute::Operation>> compile_insert_insert_select();
std::vector<Case<execute::Operation>> compile_update_assignments_and_filters();
std::vector<Case<execute::Operation>> compile_update_json_path_assignments_merge_per_column();
std::vector<Case<execute::Operation>> compile_delete_filters_and_aliases();
std::vector<Case<execute::Operation>> compile_truncate_per_dialect();
/// The workflow database store's statements (tests/support/workflow_store_cases.cpp).
std::vector<Case<execute::Operation>> compile_workflow_store_leases();
std::vector<Case<execute::Operation>> compile_workflow_store_tokens_and_values();
std::vector<Case<execute::Operation>> compile_workflow_store_attributes();
std::vector<Case<execute::Operation>> compile_workflow_store_finishing();
std::vector<Case<execute::Operation>> compile_workflow_store_runs();

// Holds the table's function rather than its cases, so a group's cases are built only when a
// runner calls `cases`.
template <class Tree>
struct Group {
    std::string_view name;
    std::vector<Case<Tree>> (*cases)();
};

/// Every table above with its test's name.
std::vector<Group<Select>> select_groups();
std::vector<Group<execute::Operation>> write_groups();
/// The workflow store's tables of cases, which the real-server run executes over the store's tables.
std::vector<Group<execute::Operation>> workflow_store_groups();

}  // namespace halvern::db::builder::compile::golden
