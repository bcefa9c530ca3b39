#pragma once

#include <halvern/db/builder/expr.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvern::db {

/// How a join meets its source: `inner`, `left` and `right` joins hold their condition in `on`,
/// a `cross` join holds none.
struct JoinKind {
    enum class Type : std::uint8_t { inner, left, right, cross };
    Type type = Type::cross;
    std::optional<builder::expr::Condition> on;

    static JoinKind inner(builder::expr::Condition on) { return JoinKind{Type::inner, std::move(on)}; }
    static JoinKind left(builder::expr::Condition on) { return JoinKind{Type::left, std::move(on)}; }
    static JoinKind right(builder::expr::Condition on) { return JoinKind{Type::right, std::move(on)}; }
    static JoinKind cross() { return JoinKind{Type::cross, std::nullopt}; }
};

struct Join {
    builder::expr::Source source;
    JoinKind kind;
};

/// A row lock; dropped without a word on SQLite.
struct Lock {
    enum class Strength : std::uint8_t { update, share };
    enum class Wait : std::uint8_t { block, fail, skip_locked };
    Strength strength = Strength::update;
    Wait wait = Wait::block;
};

/// The SELECT record a builder fills: the filter and having lists hold conditions that must all
/// hold; an empty column list selects all columns.
struct Select {
    bool distinct = false;
    std::vector<builder::expr::Selection> columns;
    builder::expr::Source from;
    std::vector<Join> joins;
    std::vector<builder::expr::Condition> filter;
    std::vector<builder::expr::Expr> group_by;
    std::vector<builder::expr::Condition> having;
    std::vector<builder::expr::Order> order_by;
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> offset;
    std::optional<Lock> lock;

    /// The empty select over `from`: all columns, no clauses.
    explicit Select(builder::expr::Source from) : from(std::move(from)) {}
    /// `Select { distinct: false, columns: [], from: Source(..), ... lock: None }`.
    std::string to_debug_string() const;
};

}  // namespace halvern::db
