#pragma once

// The compiler's internal interface, shared by the select, expression, condition, JSON and write
// statement writers: each appends to the compiler's text and returns nothing or the first error.
// The trees are taken by reference and consumed: bound values move out of them.

#include <halvern/db/builder/compile.hpp>
#include <halvern/db/select.hpp>

#include <span>
#include <string_view>

namespace halvern::db::builder::compile {

using backend::Dialect;

/// Where a condition stands, which decides its parentheses.
enum class Nesting : std::uint8_t { top = 0, all = 1, any = 2 };

/// How a comparison against a JSON path is written: text (`text`), as jsonb with JSON-bound
/// values (`jsonb`, PostgreSQL), or as unquoted text with booleans bound as "true"/"false"
/// (`json_text`, the MySQL family). `extracted_text` is PostgreSQL's text form of a JSON path
/// ("->>"): a text column to the server, so every value beside it is bound as the text "->>"
/// gives for it (a number's JSON text, "true"), never as a number that text can't be compared with.
enum class ComparisonMode : std::uint8_t { text = 0, jsonb = 1, json_text = 2, extracted_text = 3 };

/// The binder of `compile`: appends to a value list and writes "?" or "$n".
class ListBinder final : public Binder {
public:
    [[nodiscard]] Result<> bind(Dialect dialect, Compiler& compiler, neutral::value::Value value) override;
    std::vector<neutral::value::Value> values;
};

using backend::is_mysql_family;

/// A compile error: status 500, the fixed message.
error::Error compile_error(std::string message);

/// Hands `value` to the compiler's binder.
[[nodiscard]] Result<> bind(Compiler& c, neutral::value::Value value);
/// Appends `text` quoted as one identifier.
void quote_name(Compiler& c, std::string_view text);
void table_name(Compiler& c, const identifier::TableName& name);
/// A column reference: each qualifier quoted and followed by ".", then the quoted name or "*".
void column_ref(Compiler& c, const expr::ColumnRef& column);

[[nodiscard]] Result<> expr(Compiler& c, expr::Expr& e);
[[nodiscard]] Result<> operand(Compiler& c, expr::Expr& e, expr::BinaryOp parent, bool right_side);
[[nodiscard]] Result<> date_part(Compiler& c, expr::DatePart part, expr::Expr& e);
[[nodiscard]] Result<> vector_literal(Compiler& c, std::span<const float> values);

[[nodiscard]] Result<> condition(Compiler& c, expr::Condition& condition, Nesting nesting);
[[nodiscard]] Result<> negated(Compiler& c, expr::Condition& condition);
[[nodiscard]] Result<> like(Compiler& c, expr::Condition::Like& like, bool negate);
[[nodiscard]] Result<> search(Compiler& c, expr::Search& search, bool rank);
/// A null test: " is null" or " is not null", or the JSON form of the MySQL family.
[[nodiscard]] Result<> null_test(Compiler& c, expr::Expr& e, bool negate);

[[nodiscard]] Result<> select(Compiler& c, Select& select);
[[nodiscard]] Result<> select_body(Compiler& c, Select& select);
[[nodiscard]] Result<> source(Compiler& c, expr::Source& source);
/// Nothing for an empty list; else the keyword and the conditions joined by " and ".
[[nodiscard]] Result<> condition_list(Compiler& c, std::vector<expr::Condition>& conditions, std::string_view keyword);
[[nodiscard]] Result<> union_(Compiler& c, expr::Source::Union& members);
[[nodiscard]] Result<> order_by(Compiler& c, std::vector<expr::Order>& order, bool union_query);
void limit_offset(Compiler& c, std::optional<std::uint64_t> limit, std::optional<std::uint64_t> offset);
void row_lock(Compiler& c, const Lock& lock);

[[nodiscard]] Result<std::string_view> check_json_key(std::string_view key);
/// The quoted '$...' path of MySQL, MariaDB and SQLite.
[[nodiscard]] Result<> json_path_literal(Compiler& c, std::span<const expr::PathSegment> keys);
/// PostgreSQL's -> chain; the last step is ->> when `text`.
[[nodiscard]] Result<> json_arrows(Compiler& c, std::span<const expr::PathSegment> keys, bool text);
[[nodiscard]] Result<> json_path(Compiler& c, expr::JsonPath& path, bool as_json);
/// PostgreSQL: "(" target, the target's keys then `extra` with "->", ")::jsonb".
[[nodiscard]] Result<> as_jsonb(Compiler& c, expr::Expr& e, std::span<const expr::PathSegment> extra);
/// Writes the left side of a comparison and returns how its comparands are written.
[[nodiscard]] Result<ComparisonMode> json_operand(Compiler& c, expr::Expr& left, std::span<expr::Expr* const> comparands);
[[nodiscard]] Result<> json_comparand(Compiler& c, expr::Expr& e, ComparisonMode mode);
[[nodiscard]] Result<> json_null_test(Compiler& c, expr::JsonPath& path, bool negate);
[[nodiscard]] Result<> json_length(Compiler& c, expr::Expr& e);
[[nodiscard]] Result<> json_has_key(Compiler& c, expr::Expr& e);
[[nodiscard]] Result<> json_contains(Compiler& c, expr::Expr& e, neutral::value::Value& value, Nesting nesting);

}  // namespace halvern::db::builder::compile
