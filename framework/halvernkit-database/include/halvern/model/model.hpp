#pragma once

#include <halvern/db/builder/expr.hpp>
#include <halvern/db/neutral/civil.hpp>
#include <halvern/db/neutral/row.hpp>
#include <halvern/db/neutral/value.hpp>
#include <halvern/error/error.hpp>
#include <halvern/model/column.hpp>
#include <halvern/type_name.hpp>

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// The model contract. A model is a plain struct whose declaration (<halvern/model/declare.hpp>)
// gives it one static `ModelInfo`: its table, key, columns, timestamps and connection. Code of the
// model layer is written once over the model type and reads everything about a model from there.
namespace halvern::model {

/// The name of the connection a model instance was read from, shared between the copies of the
/// instance; empty for a model built in memory.
using ConnectionSlot = std::shared_ptr<const std::string>;

/// How a new row gets its key: the database assigns it, the model layer generates it, or the
/// caller supplies it.
enum class KeyStrategy : std::uint8_t { database, generated, supplied };

/// One stored column of a model.
template <class M>
struct ColumnInfo {
    std::string_view column;
    std::string_view field;
    /// The field's neutral value; writes and change tracking read columns only through it.
    db::neutral::value::Value (*value)(const M&);
    /// The relations whose foreign key this column is.
    std::vector<std::string_view> relations;
    /// Whether a create must set the column: a field that isn't optional, other than the key and
    /// the timestamps.
    bool required = false;
};

/// A timestamp column and the setter that stores a time into the model's field.
template <class M>
struct TimestampColumn {
    std::string_view column;
    void (*set)(M&, db::neutral::Timestamp);
};

/// The static descriptor of a model type: one immutable constant per model, static texts.
template <class M, class K = std::int64_t>
struct ModelInfo {
    using Model = M;
    using Key = K;

    /// The type's short name, used in every message about the model ("Post").
    std::string_view name;
    std::string_view table;
    /// The snake-case singular name polymorphic type columns hold ("post").
    std::string_view morph_name;
    Column<M, K> key;
    /// The column a route finds the model by when it names no field.
    std::string_view route_key;
    /// Every stored column, in declaration order.
    std::vector<ColumnInfo<M>> columns;
    /// Called by the update path with the working copy and the state before the change, before it
    /// compares them; null does nothing.
    void (*on_update)(M& working, const M& before) = nullptr;
    /// The named connection the model lives on; none for the default connection.
    std::optional<std::string_view> connection = std::nullopt;
    std::optional<TimestampColumn<M>> created_at = std::nullopt;
    std::optional<TimestampColumn<M>> updated_at = std::nullopt;

    /// The column entry of `column`, or nullptr.
    const ColumnInfo<M>* find_column(std::string_view column) const noexcept {
        for (const auto& entry : columns) {
            if (entry.column == column) return &entry;
        }
        return nullptr;
    }
};

/// What a model type provides; the declaration macros generate all of it.
template <class M>
concept Model = requires(M& model, const M& view, const db::neutral::row::Row& row) {
    { M::info() } noexcept;
    { M::from_row(row) } -> std::same_as<Result<M>>;
    { model.connection_slot() } -> std::same_as<ConnectionSlot&>;
    { view.connection_slot() } -> std::same_as<const ConnectionSlot&>;
    { model.set_connection(ConnectionSlot{}) };
    { M::key_strategy() } -> std::same_as<KeyStrategy>;
    { M::fresh_copy(view) } -> std::same_as<M>;
};

/// The descriptor type of M.
template <class M>
using InfoOf = std::remove_cvref_t<decltype(M::info())>;
/// The key type of M.
template <class M>
using KeyOf = typename InfoOf<M>::Key;

/// table.key = key, built from the descriptor's key column, without a typed tag.
template <class M>
db::builder::expr::Condition where_key(KeyOf<M> key) {
    const auto& column = M::info().key;
    return column.expr().eq(db::builder::expr::Expr(db::neutral::value::Value(std::move(key))));
}

/// The model's full type name ("app::models::post::Post"), as binding messages write it.
template <class M>
constexpr std::string_view type_name() noexcept {
    return halvern::type_name<M>();
}

namespace detail {
template <class M, class T, T M::*Field>
db::neutral::value::Value read_field(const M& model) {
    return field_value(model.*Field);
}
[[noreturn]] void unknown_foreign_key(std::string_view model, std::string_view column, std::string_view relation);

template <class M, db::neutral::Timestamp M::*Field>
void set_timestamp(M& model, db::neutral::Timestamp time) {
    model.*Field = time;
}
}  // namespace detail

/// A column entry of the field `Field`: the column and field names equal, `required` set for a
/// non-optional field (`describe` clears it for the key and the timestamps).
template <class M, class T, T M::*Field>
ColumnInfo<M> column_info(std::string_view name) {
    return ColumnInfo<M>{name, name, &detail::read_field<M, T, Field>, {}, !detail::is_optional<T>};
}

namespace detail {
template <class>
struct MemberOf;
template <class M, class T>
struct MemberOf<T M::*> {
    using type = M;
};
}  // namespace detail

/// The timestamp column `column`, stored in the `Timestamp` field `Field` (`&Post::created_at`).
template <auto Field>
TimestampColumn<typename detail::MemberOf<decltype(Field)>::type> timestamp(std::string_view column) {
    using M = typename detail::MemberOf<decltype(Field)>::type;
    return TimestampColumn<M>{column, &detail::set_timestamp<M, Field>};
}

/// A foreign key of a declared relation: the column and the relation's name.
struct ForeignKey {
    std::string_view column;
    std::string_view relation;
};

/// The finished descriptor: the key and timestamp columns are not required, and each column
/// lists the relations whose foreign key it is. A foreign key naming no column panics, as the
/// declaration is wrong.
template <class M, class K>
ModelInfo<M, K> describe(ModelInfo<M, K> info, std::vector<ForeignKey> foreign_keys = {}) {
    for (auto& entry : info.columns) {
        if (entry.column == info.key.name || (info.created_at && entry.column == info.created_at->column) ||
            (info.updated_at && entry.column == info.updated_at->column)) {
            entry.required = false;
        }
    }
    for (const ForeignKey& foreign : foreign_keys) {
        bool found = false;
        for (auto& entry : info.columns) {
            if (entry.column != foreign.column) continue;
            entry.relations.push_back(foreign.relation);
            found = true;
        }
        if (!found) detail::unknown_foreign_key(info.name, foreign.column, foreign.relation);
    }
    return info;
}

}  // namespace halvern::model
