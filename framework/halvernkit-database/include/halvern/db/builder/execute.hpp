#pragma once

#include <halvern/db/builder.hpp>
#include <halvern/db/builder/expr.hpp>
#include <halvern/db/builder/values.hpp>
#include <halvern/db/neutral/query.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Running a builder's statements and decoding their rows, and the aggregate statements behind
// `count` and `aggregate`. How an aggregate over a query wrapped as the subquery
// "aggregate_table" names that query's columns: names compare byte for byte (case-sensitive,
// untrimmed, unquoted), except that duplicate output names are found ignoring ASCII case.
namespace halvern::db::builder::execute {

/// Whether the select list exposes every column of its source: it is empty, or one item is a
/// `*` column, qualified or not (`posts.*`).
bool selects_all_columns(std::span<const expr::Selection> selections) noexcept;

/// The first item `reference` denotes: by output name when it is unqualified; when qualified, a
/// plain column of that name whose qualifiers are absent or end with the reference's. Never a
/// `*` reference.
std::optional<std::size_t> selection_position(std::span<const expr::Selection> selections,
                                              const expr::ColumnRef& reference) noexcept;

/// Rewrites `reference` to name the subquery's output column: the output name of the item it
/// denotes, or its own name without qualifiers when the list selects all columns; otherwise it
/// stays as it is.
void resolve_aggregate_column(std::span<const expr::Selection> selections, expr::ColumnRef& reference);

/// Gives every item that repeats an earlier item's output name (ignoring ASCII case) a fresh
/// alias "halvern_aggregate_{n}": one counter per call, skipping names some item has or an
/// earlier duplicate was given, so the subquery's columns are unique.
void unique_output_names(std::vector<expr::Selection>& selections);

/// "halvern_aggregate_{counter}".
std::string aggregate_alias(std::uint64_t counter);

/// The rows of a one-row insert.
std::vector<Values> single_row(Values row);

/// Calls `visit` on every column reference of a column or JSON path expression, descending into
/// arithmetic, cosine distances, date parts and JSON lengths; subqueries, conditions, aggregates
/// and the rest are left alone.
template <class Visit>
void rewrite_references(expr::Expr& expression, Visit&& visit) {
    if (auto* column = expression.as<expr::Expr::Column>()) {
        visit(*column);
    } else if (auto* path = expression.as<expr::Expr::Json>()) {
        visit(path->column);
    } else if (auto* binary = expression.as<expr::Expr::Binary>()) {
        rewrite_references(*binary->left, visit);
        rewrite_references(*binary->right, visit);
    } else if (auto* distance = expression.as<expr::Expr::CosineDistance>()) {
        rewrite_references(*distance->left, visit);
        rewrite_references(*distance->right, visit);
    } else if (auto* function = expression.as<expr::Expr::Function>()) {
        rewrite_references(*function->operand, visit);
    } else if (auto* length = expression.as<expr::Expr::JsonLength>()) {
        rewrite_references(*length->operand, visit);
    }
}

/// The select list with every `*` item replaced by the named, qualified columns of the tables it
/// covers, asked of the database by preparing (never running) a select of each table's star over
/// the select's source and joins. "can't expand `*` from a raw source; select its qualified
/// columns instead" when a star covers a raw source.
task::Task<Result<std::vector<expr::Selection>>> expand_star(Select select, StatementTarget target);

/// The statement of `fn(argument)` over `select`, aliased "aggregate": in place for a plain
/// select, else over the select wrapped as the subquery "aggregate_table" (distinct, grouped,
/// having, limited or offset selects), with stars expanded where the wrapped columns must be
/// named. Yields the target's error first; describe queries' errors as they are.
task::Task<Result<AnyQuery>> build_aggregate(Select select, expr::AggregateFn fn, expr::Expr argument,
                                             Result<StatementTarget> target, std::optional<std::string> model_table);

/// "`{fn}` can't aggregate a grouped query; select the aggregate and `get` each group instead".
error::Error grouped_aggregate_error(expr::AggregateFn fn, std::source_location location);

/// How a pluck reads its column: `whole` rows of the one plucked column, else by `name`, else the
/// last column (`read_last`), else the column at `index`.
struct PluckPlan {
    bool whole = false;
    std::optional<std::string> name;
    bool read_last = false;
    std::size_t index = 0;
    std::source_location location;
};

/// Prepares `select` to pluck the column text: an already selected column is read in place, else
/// the select list becomes the column alone.
PluckPlan prepare_pluck(Select& select, std::string_view column, std::source_location location);

template <class T>
task::Task<Result<std::vector<T>>> read_plucked(AnyQuery query, PluckPlan plan) {
    auto rows = co_await std::move(query).fetch_all();
    if (!rows) co_return std::unexpected(std::move(rows).error());
    std::vector<T> out;
    out.reserve(rows->size());
    for (const neutral::row::Row& row : *rows) {
        Result<T> value = plan.name ? row.get<T>(std::string_view(*plan.name))
                          : plan.read_last ? row.get<T>(row.column_count() == 0 ? 0 : row.column_count() - 1)
                                           : row.get<T>(plan.index);
        if (!value) co_return std::unexpected(std::move(value).error().at(plan.location));
        out.push_back(std::move(*value));
    }
    co_return out;
}

template <class T>
task::Task<Result<std::optional<T>>> first_of(task::Task<Result<std::vector<T>>> values) {
    auto all = co_await std::move(values);
    if (!all) co_return std::unexpected(std::move(all).error());
    if (all->empty()) co_return std::optional<T>();
    co_return std::optional<T>(std::move(all->front()));
}

template <class T>
task::Task<Result<std::optional<T>>> run_aggregate(task::Task<Result<AnyQuery>> built) {
    auto query = co_await std::move(built);
    if (!query) co_return std::unexpected(std::move(query).error());
    auto value = co_await std::move(*query).template fetch_scalar<std::optional<T>>();
    if (!value) co_return std::unexpected(std::move(value).error());
    if (!*value) co_return std::optional<T>();
    co_return std::move(**value);
}

template <class T>
task::Task<Result<T>> ready(Result<T> outcome) {
    co_return outcome;
}

}  // namespace halvern::db::builder::execute

namespace halvern::db::builder {

template <class T>
task::Task<Result<std::vector<T>>> Builder::get_as(std::source_location caller) && {
    auto where = target(caller);
    return compile_statement(std::move(where), execute::Operation::Select{std::move(select_)}).template fetch_all_as<T>();
}

template <class T>
task::Task<Result<std::optional<T>>> Builder::first_as(std::source_location caller) && {
    select_.limit = 1;
    auto where = target(caller);
    return compile_statement(std::move(where), execute::Operation::Select{std::move(select_)})
        .template fetch_optional_as<T>();
}

template <class T>
task::Task<Result<std::vector<T>>> Builder::pluck(std::string_view column, std::source_location caller) && {
    auto where = target(caller);
    execute::PluckPlan plan = execute::prepare_pluck(select_, column, location_.value_or(caller));
    AnyQuery query = compile_statement(std::move(where), execute::Operation::Select{std::move(select_)});
    if (plan.whole) return std::move(query).template fetch_all_as<T>();
    return execute::read_plucked<T>(std::move(query), std::move(plan));
}

template <class T>
task::Task<Result<std::optional<T>>> Builder::value(std::string_view column, std::source_location caller) && {
    select_.limit = 1;
    return execute::first_of<T>(std::move(*this).template pluck<T>(column, caller));
}

template <class T>
task::Task<Result<std::optional<T>>> Builder::aggregate(expr::AggregateFn fn, expr::Expr argument,
                                                        std::source_location caller) && {
    if (!select_.group_by.empty()) {
        return execute::ready<std::optional<T>>(
            std::unexpected(execute::grouped_aggregate_error(fn, location_.value_or(caller))));
    }
    auto where = target(caller);
    return execute::run_aggregate<T>(execute::build_aggregate(std::move(select_), fn, std::move(argument),
                                                              std::move(where), std::move(model_table_)));
}

}  // namespace halvern::db::builder
