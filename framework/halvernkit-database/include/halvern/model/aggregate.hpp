#pragma once

#include <halvern/db/builder/expr.hpp>
#include <halvern/db/neutral/row.hpp>
#include <halvern/db/neutral/value.hpp>
#include <halvern/error/error.hpp>
#include <halvern/model/aggregate/kind.hpp>
#include <halvern/model/column.hpp>
#include <halvern/model/loaded/aggregates.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

// Aggregates of a relation loaded onto fetched models: the related-row count, whether related
// rows exist, and the sum, maximum, minimum or average of a related column. A request gives the
// select item of its statement, reads the value back from a result row and stores it on a
// model's loaded relation.
namespace halvern::model::aggregate {

/// The alias every aggregate's select item takes, and the column its value is read from.
inline constexpr std::string_view kAlias = "halvern_aggregate";

/// Reads a column aggregate's value from a result row.
using ReadFn = Result<db::neutral::value::Value> (*)(const db::neutral::row::Row& row);

namespace detail {
inline db::neutral::value::Value to_value(std::optional<double> value) {
    return db::neutral::value::Value::of<db::neutral::value::Kind::double_>(value);
}
template <class T>
db::neutral::value::Value to_value(std::optional<T> value) {
    return db::neutral::value::Value(std::move(value));
}
}  // namespace detail

/// Reads the aliased column as an optional `T` (NULL, as for an aggregate of no rows, is the typed
/// NULL of its kind).
template <class T>
Result<db::neutral::value::Value> read_as(const db::neutral::row::Row& row) {
    auto value = row.get<std::optional<T>>(kAlias);
    if (!value) return std::unexpected(std::move(value).error());
    return detail::to_value(std::move(*value));
}

/// One aggregate request; copied freely.
class Aggregate {
public:
    struct Count {};
    struct Exists {};
    struct Column {
        db::builder::expr::Expr expr;
        /// Names the aggregated column; with the kind it keys the stored value.
        std::string name;
        ReadFn read;
        AggregateKind kind;
    };
    std::variant<Count, Exists, Column> request;

    static Aggregate count() { return Aggregate{Count{}}; }
    static Aggregate exists() { return Aggregate{Exists{}}; }
    static Aggregate column(AggregateKind kind, db::builder::expr::Expr expr, std::string name, ReadFn read) {
        return Aggregate{Column{std::move(expr), std::move(name), read, kind}};
    }
    /// A column aggregate of a model column, read as the field's type (an average as a double).
    template <class M, class T>
    static Aggregate of(AggregateKind kind, const model::Column<M, T>& column) {
        using Field = typename model::detail::Unwrap<T>::type;
        ReadFn read = kind == AggregateKind::avg ? &read_as<double> : &read_as<Field>;
        return Aggregate::column(kind, column.expr(), std::string(column.name), read);
    }

    /// count(*) for a count or existence, else the kind's function over the expression; aliased
    /// "halvern_aggregate".
    db::builder::expr::Selection select() const;
    /// Reads the value from `row` (by the alias) and stores it on `state`; a read error stores
    /// nothing.
    Result<> store(loaded::AggregateState& state, const db::neutral::row::Row& row) const;
    /// Stores what a parent without related rows has: a count of 0, no existence, a NULL column
    /// aggregate.
    Result<> store_empty(loaded::AggregateState& state) const;
    /// Whether `state` holds this request's value.
    bool is_loaded(const loaded::AggregateState& state) const noexcept;
};

}  // namespace halvern::model::aggregate
