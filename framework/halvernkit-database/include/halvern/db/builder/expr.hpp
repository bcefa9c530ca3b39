#pragma once

#include <halvern/db/builder/expr/box.hpp>
#include <halvern/db/builder/expr/column.hpp>
#include <halvern/db/builder/expr/raw.hpp>
#include <halvern/db/builder/expr/shared_select.hpp>
#include <halvern/db/builder/expr/tag.hpp>
#include <halvern/db/identifier.hpp>
#include <halvern/db/neutral/value.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

// The query builder's tree: expressions, conditions, select items, orderings and sources. Every
// constructor is total; what can't become SQL is reported when the tree is compiled. Nodes own
// their children and copy deeply, except selects, which copies share until one of them is
// changed (copy on write), and the tags of `Typed` conditions, which copies share.
//
// C++ spellings: `Expr::from` is the converting constructor; `not`, `and` and `or` are
// `not_`, `and_` and `or_`; `ColumnRef::name` as a function is `ColumnRef::named`.
namespace halvern::db::builder::expr {

enum class CompareOp : std::uint8_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };
enum class BinaryOp : std::uint8_t { add = 0, subtract = 1, multiply = 2, divide = 3, remainder = 4 };
enum class DatePart : std::uint8_t { date = 0, time = 1, year = 2, month = 3, day = 4 };
enum class AggregateFn : std::uint8_t { count = 0, count_distinct = 1, sum = 2, avg = 3, min = 4, max = 5 };
enum class Direction : std::uint8_t { asc = 0, desc = 1 };
/// `driver`: the database's default escaping; `backslash`: "\" is declared as the escape character.
enum class LikeEscape : std::uint8_t { driver = 0, backslash = 1 };
enum class LikeCase : std::uint8_t { insensitive = 0, sensitive = 1 };
enum class SearchMode : std::uint8_t { natural = 0, phrase = 1, websearch = 2, boolean = 3, expanded = 4 };

/// "count" for both counts, "sum", "avg", "min", "max".
std::string_view sql_name(AggregateFn fn) noexcept;

class Expr;
class Condition;
struct ColumnEquality;
struct Order;
struct Selection;

namespace detail {
template <class K, class Variant>
inline constexpr bool is_kind = false;
template <class K, class... Kinds>
inline constexpr bool is_kind<K, std::variant<Kinds...>> = (std::is_same_v<K, Kinds> || ...);
}  // namespace detail

/// A full-text search over columns.
struct Search {
    std::vector<Expr> columns;
    std::string terms;
    /// The text-search configuration; checked when compiled.
    std::optional<std::string> language;
    SearchMode mode = SearchMode::natural;
};

/// An expression: exactly one of eighteen kinds, in `kind`'s order.
class Expr {
public:
    using Column = ColumnRef;
    using Json = JsonPath;
    using Value = neutral::value::Value;
    /// The value an upsert tried to insert for the column (the name is written quoted, unparsed).
    struct Excluded { std::string column; };
    struct Binary { Box<Expr> left; BinaryOp op; Box<Expr> right; };
    /// A date or time part of the operand.
    struct Function { DatePart part; Box<Expr> operand; };
    struct Aggregate { AggregateFn fn; Box<Expr> operand; };
    /// A scalar subquery.
    struct Subquery { SharedSelect query; };
    /// A condition used as a boolean value.
    struct Condition { Box<expr::Condition> condition; };
    /// The length of the JSON array at the operand.
    struct JsonLength { Box<Expr> operand; };
    /// The relevance score of a full-text search.
    struct Relevance { Search search; };
    /// The SQL NULL literal, without a type.
    struct Null {};
    struct Vector { std::vector<float> values; };
    struct CosineDistance { Box<Expr> left; Box<Expr> right; };
    struct Random {};
    /// The position of the first condition that holds, or the number of conditions.
    struct Sequence { std::vector<expr::Condition> conditions; };
    struct RowNumber { std::vector<Expr> partition; std::vector<Order> order; };
    using Raw = expr::Raw;

    using Kind = std::variant<Column, Json, Value, Excluded, Binary, Function, Aggregate, Subquery, Condition,
                              JsonLength, Relevance, Null, Vector, CosineDistance, Random, Sequence, RowNumber, Raw>;
    Kind kind;

    /// An expression of one kind.
    template <class K>
        requires(detail::is_kind<K, Kind> && !std::is_same_v<K, Value>)
    Expr(K node) : kind(std::move(node)) {}
    /// A bound value: anything a `Value` is made from (text included: text is a value, never a
    /// column). Views are copied, so the tree never outlives the text it was given.
    Expr(Value value);
    // Out of line: the kinds hold conditions and orderings, complete only after this class.
    Expr(const Expr& other);
    Expr(Expr&& other) noexcept;
    Expr& operator=(const Expr& other);
    Expr& operator=(Expr&& other) noexcept;
    ~Expr();
    template <class T>
        requires(std::is_constructible_v<Value, T> && !std::is_same_v<std::remove_cvref_t<T>, Expr> &&
                 !std::is_same_v<std::remove_cvref_t<T>, Value>)
    Expr(T&& value) : Expr(Value(std::forward<T>(value))) {}
    /// `Column` for a column target, `Json` for a JSON path.
    Expr(Target target);

    template <class K>
    const K* as() const noexcept { return std::get_if<K>(&kind); }
    template <class K>
    K* as() noexcept { return std::get_if<K>(&kind); }
    /// The column when the expression is a plain column reference.
    const ColumnRef* column() const noexcept { return as<Column>(); }

    /// An equality or inequality with NULL (the `Null` kind or a NULL value) becomes a null test;
    /// everything else a comparison. Only `other` is examined.
    expr::Condition compare(Expr other, CompareOp op) &&;
    expr::Condition eq(Expr other) &&;
    expr::Condition is_null() &&;
    Selection alias(std::string name) &&;
    Order asc() &&;
    Order desc() &&;
    /// Whether the kind is `Value`, whatever the value (NULL included).
    bool is_value() const noexcept { return kind.index() == 2; }
    bool has_subquery() const noexcept;
    /// `In` of `expr` and one text value per item, in order.
    static expr::Condition in_list(Expr expr, std::span<const std::string_view> texts);
    /// `Expr(Column(ColumnRef { qualifiers: [], name: Star }))`.
    std::string to_debug_string() const;
};

/// The rows of an IN test: a list of expressions (`Items`, index 0) or a subquery (index 1).
struct InList {
    std::variant<std::vector<Expr>, SharedSelect> kind;
};

/// A boolean test: exactly one of fifteen kinds, in `kind`'s order.
class Condition {
public:
    using Operand = builder::expr::Expr;

    /// Every member holds (an empty list always holds).
    struct All { std::vector<Condition> members; };
    /// At least one member holds (an empty list never holds).
    struct Any { std::vector<Condition> members; };
    struct Not { Box<Condition> member; };
    struct Compare { Operand left; CompareOp op; Operand right; };
    struct In { Operand expr; InList list; };
    struct Null { Operand expr; };
    /// The two differ, NULL counting as an ordinary value.
    struct Distinct { Operand left; Operand right; };
    struct Between { Operand expr; Operand low; Operand high; };
    struct Like { Operand subject; Operand pattern; LikeEscape escape; LikeCase letter_case; };
    struct Exists { SharedSelect query; };
    struct JsonContains { Operand expr; neutral::value::Value value; };
    /// The JSON path exists; the expression must be a JSON path (checked when compiled).
    struct JsonHasKey { Operand expr; };
    struct Search { builder::expr::Search search; };
    /// A boolean expression used as a condition.
    struct Expr { Operand expr; };
    /// The member, carrying a tag that the compiler ignores and `equalities` hands back.
    struct Typed { Box<Condition> member; Tag tag; };

    using Kind = std::variant<All, Any, Not, Compare, In, Null, Distinct, Between, Like, Exists, JsonContains,
                              JsonHasKey, Search, Expr, Typed>;
    Kind kind;

    template <class K>
        requires detail::is_kind<K, Kind>
    Condition(K node) : kind(std::move(node)) {}

    template <class K>
    const K* as() const noexcept { return std::get_if<K>(&kind); }
    template <class K>
    K* as() noexcept { return std::get_if<K>(&kind); }

    /// `All` of nothing: always holds.
    static Condition always();
    /// `Any` of nothing: never holds.
    static Condition never();
    static Condition typed(Condition member, Tag tag);
    /// The negation: `Not(Not(c))` gives back `Not(c)`'s member; no other simplification.
    Condition not_() &&;
    /// Both hold: appends to an existing `All` instead of nesting one in another.
    Condition and_(Condition other) &&;
    /// Either holds: appends to an existing `Any` instead of nesting one in another.
    Condition or_(Condition other) &&;
    /// Replaces this condition by `or_` of it and `other`.
    void or_assign(Condition other) &;
    /// The column constraints an AND of conditions imposes (equalities with values, null tests),
    /// each with the tag of the outermost `Typed` condition around it.
    std::vector<ColumnEquality> equalities() const;
    bool has_subquery() const noexcept;
    std::string to_debug_string() const;
};

/// A column constraint found by `Condition::equalities`: the value is the compared value or `Null`.
struct ColumnEquality {
    std::string name;
    std::vector<std::string> qualifiers;
    Expr value;
    std::optional<Tag> tag;
};

/// One item of a select list: an expression and an optional alias.
struct Selection {
    Expr expr;
    std::optional<std::string> alias;

    Selection(Expr expr, std::optional<std::string> alias = std::nullopt);
    /// Select-item text: a column text with an optional alias after " as " (any case of "as").
    static Selection from(std::string_view text);
    /// The name of the item's result column: the alias, else a plain column's name; none for the
    /// star, JSON paths and other expressions.
    const std::string* output_name() const noexcept {
        if (alias) return &*alias;
        const ColumnRef* column = expr.column();
        return column != nullptr ? column->named() : nullptr;
    }
    std::string to_debug_string() const;
};

/// One item of an order list. `nullable` is never set by the tree's constructors.
struct Order {
    Expr expr;
    Direction direction = Direction::asc;
    bool nullable = false;

    Order(Expr expr, Direction direction);
    /// Ascending.
    Order(Expr expr);
    /// The ascending order of `col(text)`.
    static Order from(std::string_view text);
    std::string to_debug_string() const;
};

/// What a select reads from.
class Source {
public:
    struct Table { identifier::TableName name; std::optional<std::string> alias; };
    struct Subquery { SharedSelect query; std::string alias; };
    /// The member selects in order; `all` keeps duplicate rows.
    struct Union { bool all = false; std::vector<SharedSelect> queries; };
    using Raw = expr::Raw;

    using Kind = std::variant<Table, Subquery, Union, Raw>;
    Kind kind;

    template <class K>
        requires detail::is_kind<K, Kind>
    Source(K node) : kind(std::move(node)) {}

    template <class K>
    const K* as() const noexcept { return std::get_if<K>(&kind); }
    template <class K>
    K* as() noexcept { return std::get_if<K>(&kind); }

    /// Table text: "schema.table", with an optional alias after " as " (any case of "as").
    static Source table(std::string_view text);
    static Source from_string(std::string text) { return table(text); }
    /// The name the source's columns are qualified by: a table's alias, else its displayed name;
    /// a subquery's alias; a union's `union_alias`; none for raw SQL.
    std::optional<std::string> name() const;
    std::string to_debug_string() const;
};

/// Column text as an expression: `Column` or `Json`.
Expr col(std::string_view text);
/// A column of a table: without "." and "->" in either text no parsing takes place.
Expr qualified_col(std::string_view table, std::string_view column);
Expr excluded(std::string column);
Expr count(Expr operand);
Expr sum(Expr operand);
Expr avg(Expr operand);
Expr min(Expr operand);
Expr max(Expr operand);
Expr row_number(std::vector<Expr> partition, std::vector<Order> order);

/// The name a union used as a source is referenced by: from its first query's source (a table's
/// alias or name without schema, a subquery's alias, a nested union's), else "union".
std::string union_alias(std::span<const SharedSelect> queries);

/// Replaces the qualifier list `from` (compared exactly) by the single qualifier `to` in every
/// column reference a walk reaches; an empty `from` qualifies the bare columns.
struct Requalify {
    std::vector<std::string> from;
    std::string to;
};
void qualify_expr(const Requalify& walker, Expr& expr);
void qualify_condition(const Requalify& walker, Condition& condition);
void qualify_select(const Requalify& walker, Select& select);

// Defined here, once every node type is complete: these construct and destroy whole nodes.
inline Condition Condition::always() { return All{}; }
inline Condition Condition::never() { return Any{}; }
inline Condition Condition::typed(Condition member, Tag tag) { return Typed{std::move(member), std::move(tag)}; }
inline Selection::Selection(Expr expr, std::optional<std::string> alias)
    : expr(std::move(expr)), alias(std::move(alias)) {}
inline Order::Order(Expr expr, Direction direction) : expr(std::move(expr)), direction(direction) {}
inline Order::Order(Expr expr) : Order(std::move(expr), Direction::asc) {}

}  // namespace halvern::db::builder::expr
