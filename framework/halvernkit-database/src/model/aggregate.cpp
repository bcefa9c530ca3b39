/*
 * Turns an aggregate request (a count, an existence test, or a sum, max, min or avg over an
 * expression) into a selected expression aliased kAlias. It also stores the value read back into a
 * loaded::AggregateState. store reads the value by that alias. store_empty fills the value for a
 * parent with no related rows without running a query. is_loaded tells whether the state already
 * holds this request's value.
 */
#include <halvern/model/aggregate.hpp>

#include <memory>
#include <vector>

namespace halvern::model::aggregate {

namespace {

using db::builder::expr::Expr;

Expr function_of(AggregateKind kind, Expr expr) {
    switch (kind) {
        case AggregateKind::sum: return db::builder::expr::sum(std::move(expr));
        case AggregateKind::max: return db::builder::expr::max(std::move(expr));
        case AggregateKind::min: return db::builder::expr::min(std::move(expr));
        case AggregateKind::avg: return db::builder::expr::avg(std::move(expr));
    }
    // Reached only for a kind outside the four enumerators, and falls back to sum.
    return db::builder::expr::sum(std::move(expr));
}

Result<std::int64_t> read_count(const db::neutral::row::Row& row) { return row.get<std::int64_t>(kAlias); }

// The row a parent without related rows reads as: the aggregate column alone, NULL.
const db::neutral::row::Row& empty_row() {
    // Built once on first use and shared by every call; its single value is a default-constructed
    // SqlValue.
    static const db::neutral::row::Row row(db::neutral::row::Columns::make({std::string(kAlias)}, {std::string()}),
                                           std::vector<db::neutral::row::SqlValue>(1));
    return row;
}

}  // namespace

db::builder::expr::Selection Aggregate::select() const {
    if (const auto* column = std::get_if<Column>(&request)) {
        return function_of(column->kind, column->expr).alias(std::string(kAlias));
    }
    // Count and Exists both select count(*); Exists only differs in how store reads the count.
    return db::builder::expr::count(db::builder::expr::col("*")).alias(std::string(kAlias));
}

Result<> Aggregate::store(loaded::AggregateState& state, const db::neutral::row::Row& row) const {
    // Each request reads its value by the alias: a relation's statement selects the parent's key
    // beside it, so the value is not necessarily the first column.
    if (std::holds_alternative<Count>(request)) {
        auto count = read_count(row);
        if (!count) return std::unexpected(std::move(count).error().at(std::source_location::current()));
        state.count = *count;
        return {};
    }
    if (std::holds_alternative<Exists>(request)) {
        auto count = read_count(row);
        if (!count) return std::unexpected(std::move(count).error().at(std::source_location::current()));
        // Any nonzero count, such as 3, stores exists as true.
        state.exists = *count != 0;
        return {};
    }
    const auto& column = std::get<Column>(request);
    auto value = column.read(row);
    if (!value) return std::unexpected(std::move(value).error().at(std::source_location::current()));
    state.store(column.kind, column.name, std::move(*value));
    return {};
}

Result<> Aggregate::store_empty(loaded::AggregateState& state) const {
    if (std::holds_alternative<Count>(request)) {
        state.count = 0;
        return {};
    }
    if (std::holds_alternative<Exists>(request)) {
        state.exists = false;
        return {};
    }
    // A column aggregate has no fixed empty value, so the NULL row goes through the column's own
    // reader, as a real NULL result would.
    return store(state, empty_row());
}

bool Aggregate::is_loaded(const loaded::AggregateState& state) const noexcept {
    if (std::holds_alternative<Count>(request)) return state.count.has_value();
    if (std::holds_alternative<Exists>(request)) return state.exists.has_value();
    const auto& column = std::get<Column>(request);
    // Looked up by both kind and name, so a sum and a max over the same name are separate entries.
    return state.find(column.kind, column.name) != nullptr;
}

}  // namespace halvern::model::aggregate
