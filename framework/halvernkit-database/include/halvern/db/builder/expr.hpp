#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace halvern::db::builder::expr {

/// The `*` of a column reference.
struct Star {
    bool operator==(const Star&) const = default;
};

/// A column reference: the identifiers before the last dot (outermost first, such as schema and
/// table) and the column's name, `*` or a named column.
struct ColumnRef {
    std::vector<std::string> qualifiers;
    std::variant<Star, std::string> name;

    bool is_star() const noexcept { return std::holds_alternative<Star>(name); }
    /// The named column's text; none for `*`.
    const std::string* named() const noexcept { return std::get_if<std::string>(&name); }
    bool operator==(const ColumnRef&) const = default;
};

/// SQL text given as it is.
struct Raw {
    std::string sql;
    bool operator==(const Raw&) const = default;
};

/// An expression of a query.
// SEAM(query builder): the other expression kinds (values, operators, functions, aggregates,
// subqueries, JSON paths, ...) join `node`.
struct Expr {
    std::variant<ColumnRef, Raw> node;

    /// The column when the expression is a plain column reference.
    const ColumnRef* column() const noexcept { return std::get_if<ColumnRef>(&node); }
    bool operator==(const Expr&) const = default;
};

/// One item of a select list: an expression and an optional alias.
struct Selection {
    Expr expression;
    std::optional<std::string> alias;

    /// The alias when set, else the column's name when the expression is a named column; none
    /// otherwise (`*` included).
    const std::string* output_name() const noexcept {
        if (alias) return &*alias;
        const ColumnRef* column = expression.column();
        return column != nullptr ? column->named() : nullptr;
    }
    bool operator==(const Selection&) const = default;
};

}  // namespace halvern::db::builder::expr
