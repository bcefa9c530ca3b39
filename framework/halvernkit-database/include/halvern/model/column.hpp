#pragma once

#include <halvern/db/builder/expr.hpp>
#include <halvern/db/neutral/civil.hpp>
#include <halvern/db/neutral/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// Typed handles on a model's columns. A `Column<M, T>` names one column of the model M whose field
// has type T; conditions, orderings and writes built from it are checked by the compiler against
// T, and nothing about the column is looked up by name when they run.
namespace halvern::model {

namespace detail {
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
/// The value type of a field: T itself, or the T of `std::optional<T>`.
template <class T>
struct Unwrap {
    using type = T;
};
template <class T>
struct Unwrap<std::optional<T>> {
    using type = T;
};

/// The owned copy of `value` in the field type T that a typed condition carries, when the value
/// converts into T: integers into an integer field, text of any kind into a text field.
template <class T, class V>
inline constexpr bool carries_copy =
    std::is_constructible_v<T, V> && !std::is_same_v<std::remove_cvref_t<V>, std::nullopt_t>;
}  // namespace detail

/// A field's driver-neutral value: integers as big integers, text borrowed from the field (the
/// value lives no longer than the model), absent optionals as the typed NULL of their kind, a
/// stored hash as its text.
inline db::neutral::value::Value field_value(const std::int64_t& field) { return field; }
inline db::neutral::value::Value field_value(const std::string& field) { return std::string_view(field); }
inline db::neutral::value::Value field_value(const db::neutral::Timestamp& field) { return field; }
template <class T>
    requires requires { T::kFromText; }
db::neutral::value::Value field_value(const T& field) {
    return db::neutral::value::Value(field);
}
template <class T>
db::neutral::value::Value field_value(const std::optional<T>& field) {
    if (field) return field_value(*field);
    using Kind = db::neutral::value::Kind;
    if constexpr (std::is_same_v<T, std::int64_t>) return db::neutral::value::Value::null(Kind::big_integer);
    if constexpr (std::is_same_v<T, db::neutral::Timestamp>) return db::neutral::value::Value::null(Kind::timestamp);
    return db::neutral::value::Value::null(Kind::text);
}

/// The column `name` of the model table `table`, held in the field `field` of M. A plain value,
/// copied freely; the texts are static.
template <class M, class T>
struct Column {
    using Model = M;
    using Field = T;

    std::string_view table;
    std::string_view name;
    T M::*field;

    const T& get(const M& model) const noexcept { return model.*field; }
    T& get_mut(M& model) const noexcept { return model.*field; }

    /// table.name as a column reference with one qualifier.
    db::builder::expr::Expr expr() const { return db::builder::expr::qualified_col(table, name); }

    /// table.name = value; an absent optional gives table.name IS NULL. When the value converts
    /// into the field's type, the condition carries that copy as its tag (`Condition::Typed`).
    template <class V>
        requires std::is_constructible_v<db::builder::expr::Expr, V>
    db::builder::expr::Condition eq(V&& value) const {
        if constexpr (std::is_same_v<T, std::int64_t> && std::is_integral_v<std::remove_cvref_t<V>> &&
                      !std::is_same_v<std::remove_cvref_t<V>, std::int64_t>) {
            // An integer literal compares as the column's 64-bit type, not as `int`.
            return eq(static_cast<std::int64_t>(value));
        } else if constexpr (detail::carries_copy<T, V>) {
            T copy(value);
            auto plain = expr().eq(db::builder::expr::Expr(std::forward<V>(value)));
            return db::builder::expr::Condition::typed(std::move(plain), db::builder::expr::Tag::make<T>(std::move(copy)));
        } else {
            return expr().eq(db::builder::expr::Expr(std::forward<V>(value)));
        }
    }
    db::builder::expr::Condition is_null() const { return expr().is_null(); }
    /// Orderings on the column, marked nullable when the field is optional.
    db::builder::expr::Order asc() const { return order(db::builder::expr::Direction::asc); }
    db::builder::expr::Order desc() const { return order(db::builder::expr::Direction::desc); }

private:
    db::builder::expr::Order order(db::builder::expr::Direction direction) const {
        db::builder::expr::Order out(expr(), direction);
        out.nullable = detail::is_optional<T>;
        return out;
    }
};

}  // namespace halvern::model
