/*
 * Turns schema values and expressions into SQL text for DDL, where values are written inline as
 * literals rather than bound. LiteralBinder plugs into the builder's fragment compiler: each value
 * it is handed goes through value_literal into a Literal and is written for the dialect, and
 * fragment reports the first value that failed once compiling ends. default_sql and value_clause
 * build default and generated-column clauses on top of that, picking expression mode and
 * parentheses from the column type and dialect. text_literal and values_list quote plain strings,
 * refusing backslash and NUL for the MySQL family.
 */
#include <halvern/db/builder/compile.hpp>
#include <halvern/db/literal.hpp>
#include <halvern/db/schema/compile.hpp>
#include <halvern/json/write.hpp>

#include <optional>

namespace halvern::db::schema::compile {

namespace {

using backend::Dialect;
using literal::Literal;
using neutral::value::Value;

// Error prefixes for quote_restricted, which appends the refused text and a closing backtick; this
// one applies only to text values written in expression mode for MariaDB.
constexpr std::string_view kMariaDbExpressionText =
    "MariaDB stores checks, generated columns, and the defaults of text and JSON columns as expressions, which "
    "can't contain text with `\\` or NUL, as in `";
// Used by text_literal for both MySQL and MariaDB, whatever the text is for.
constexpr std::string_view kMysqlText = "MySQL and MariaDB comments and enumeration values can't contain `\\` or NUL, as in `";

// The MySQL family keeps these texts in its catalogue as written, where a backslash would be read
// as an escape and a NUL cuts the text: such text is refused, and quotes are doubled.
Result<std::string> quote_restricted(std::string_view text, std::string_view message) {
    if (text.find('\\') != std::string_view::npos || text.find('\0') != std::string_view::npos) {
        return std::unexpected(error::Error::msg(std::string(message) + std::string(text) + "`"));
    }
    // Only single quotes are doubled, so `it's` becomes `'it''s'`; no other escaping is needed
    // once backslash and NUL are refused.
    std::string out = "'";
    for (char ch : text) {
        if (ch == '\'') out += ch;
        out += ch;
    }
    out += '\'';
    return out;
}

// Each payload alternative holds an optional: an empty one becomes SQL NULL, otherwise make builds
// the literal from the held value.
template <class T>
Literal optional_literal(const std::optional<T>& payload, auto make) {
    return payload ? make(*payload) : Literal{Literal::Null{}};
}

// The case numbers must follow the order of the alternatives in Value::Payload, since each case
// reads the alternative at that index. Both integer widths and int64 map to Integer, uint64 to
// Unsigned, float and double to Float, and text and binary are copied out of their views.
Result<Literal> value_literal(const Value& value) {
    const Value::Payload& payload = value.payload();
    switch (payload.index()) {
    case 0: return optional_literal(std::get<0>(payload), [](bool v) { return Literal{Literal::Boolean{v}}; });
    case 1: return optional_literal(std::get<1>(payload), [](std::int16_t v) { return Literal{Literal::Integer{v}}; });
    case 2: return optional_literal(std::get<2>(payload), [](std::int32_t v) { return Literal{Literal::Integer{v}}; });
    case 3: return optional_literal(std::get<3>(payload), [](std::int64_t v) { return Literal{Literal::Integer{v}}; });
    case 4: return optional_literal(std::get<4>(payload), [](std::uint64_t v) { return Literal{Literal::Unsigned{v}}; });
    case 5: return optional_literal(std::get<5>(payload), [](float v) { return Literal{Literal::Float{v}}; });
    case 6: return optional_literal(std::get<6>(payload), [](double v) { return Literal{Literal::Float{v}}; });
    case 7:
        return optional_literal(std::get<7>(payload),
                                [](const auto& v) { return Literal{Literal::Text{std::string(v.view())}}; });
    case 8:
        return optional_literal(std::get<8>(payload), [](const auto& v) {
            auto bytes = v.view();
            return Literal{Literal::Binary{std::vector<std::uint8_t>(bytes.begin(), bytes.end())}};
        });
    default: break;
    }
    // Any other alternative goes through the value's JSON form: a failing conversion is passed on,
    // JSON null becomes NULL, a JSON string becomes its own text, and anything else is written out
    // as JSON text.
    auto document = value.to_json();
    if (!document) return std::unexpected(std::move(document).error());
    if (document->is_null()) return Literal{Literal::Null{}};
    if (document->is_string()) return Literal{Literal::Text{document->as_string()}};
    return Literal{Literal::Text{json::write(*document)}};
}

// Writes each value into the text as a literal; the first value that can't be written is kept
// for `ddl_expression` to report once the fragment is done.
class LiteralBinder final : public builder::compile::Binder {
public:
    // expression_mode only changes how Text literals are written for MariaDB; other dialects and
    // other literal kinds ignore it.
    explicit LiteralBinder(bool expression_mode) : expression_mode_(expression_mode) {}

    // Always reports success, so the compiler runs to the end of the fragment; a value that can't
    // be written adds nothing to the SQL, and only the first such error is kept, later ones being
    // dropped.
    Result<> bind(Dialect dialect, builder::compile::Compiler& compiler, Value value) override {
        auto text = write(dialect, value);
        if (text) {
            compiler.sql += *text;
        } else if (!error_) {
            error_ = std::move(text).error();
        }
        return {};
    }

    // Returned by reference so fragment can move the kept error out.
    std::optional<error::Error>& error() noexcept { return error_; }

private:
    // For MariaDB in expression mode, Text literals bypass the general writer and go through
    // quote_restricted; every other case uses literal::write_value for the dialect.
    Result<std::string> write(Dialect dialect, const Value& value) const {
        auto literal = value_literal(value);
        if (!literal) return std::unexpected(std::move(literal).error());
        const auto* text = std::get_if<Literal::Text>(&literal->value);
        if (dialect == Dialect::mariadb && expression_mode_ && text != nullptr) {
            return quote_restricted(text->value, kMariaDbExpressionText);
        }
        return literal::write_value(*literal, dialect);
    }

    bool expression_mode_;
    std::optional<error::Error> error_;
};

// The compiler's own error comes first; a kept binder error is returned only when compilation
// succeeded, so SQL missing a failed value is never handed back.
template <class Item>
Result<std::string> fragment(Compiler& c, Item item, bool expression_mode) {
    LiteralBinder binder(expression_mode);
    auto sql = builder::compile::compile_fragment(c.dialect, std::move(item), binder);
    if (!sql) return sql;
    if (binder.error()) return std::unexpected(std::move(*binder.error()));
    return sql;
}

// A Binary type counts only when it has no length; a Binary with a length is not text-like.
bool is_text_like(const ColumnType& type) {
    if (const auto* binary = type.as<ColumnType::Binary>()) return !binary->length;
    return type.as<ColumnType::Text>() || type.as<ColumnType::Json>() || type.as<ColumnType::Jsonb>() ||
           type.as<ColumnType::Geometry>() || type.as<ColumnType::Geography>();
}

}  // namespace

// Both overloads share fragment; expression_mode matters only for MariaDB text values.
Result<std::string> ddl_expression(Compiler& c, builder::expr::Expr expr, bool expression_mode) {
    return fragment(c, std::move(expr), expression_mode);
}

Result<std::string> ddl_expression(Compiler& c, builder::expr::Condition condition, bool expression_mode) {
    return fragment(c, std::move(condition), expression_mode);
}

// The MySQL family gets an error for backslash or NUL instead of an escaped literal; other
// dialects use the general literal writer for a string.
Result<std::string> text_literal(Compiler& c, std::string_view text) {
    if (backend::is_mysql_family(c.dialect)) return quote_restricted(text, kMysqlText);
    return literal::write_value(Literal::from_str(text), c.dialect);
}

// Joins quoted values with ", ", e.g. for MySQL {a, b} gives `'a', 'b'`; stops at the first value
// that can't be quoted, and an empty list gives an empty string.
Result<std::string> values_list(Compiler& c, const std::vector<std::string>& values) {
    std::string out;
    for (const std::string& value : values) {
        auto text = text_literal(c, value);
        if (!text) return text;
        if (!out.empty()) out += ", ";
        out += *text;
    }
    return out;
}

// Other dialects use the standard keywords chosen by type. The MySQL family wraps curdate() and
// curtime() in parentheses; for DateTime and Timestamp it repeats the column's fractional
// precision, e.g. precision 3 gives current_timestamp(3), while precision 0 or any other type
// gives plain current_timestamp.
std::string current_time_sql(Dialect dialect, const ColumnType& type) {
    if (!backend::is_mysql_family(dialect)) {
        if (type.as<ColumnType::Date>()) return "current_date";
        if (type.as<ColumnType::Time>()) return "current_time";
        return "current_timestamp";
    }
    if (type.as<ColumnType::Date>()) return "(curdate())";
    if (type.as<ColumnType::Time>()) return "(curtime())";
    std::uint8_t precision = 0;
    if (const auto* date_time = type.as<ColumnType::DateTime>()) precision = date_time->precision;
    if (const auto* timestamp = type.as<ColumnType::Timestamp>()) precision = timestamp->precision;
    if (precision > 0) return "current_timestamp(" + std::to_string(precision) + ")";
    return "current_timestamp";
}

// Any column value other than Default is treated as use-current and gets current_time_sql.
// Expression mode applies to non-plain expressions and to text-like columns. A plain value stays
// bare except on a MySQL text-like column, and any non-plain expression is always wrapped in
// parentheses.
Result<std::string> default_sql(Compiler& c, const blueprint::ColumnDefinition& column) {
    const auto* value = column.fields.value.as<blueprint::ColumnValue::Default>();
    if (value == nullptr) return current_time_sql(c.dialect, column.fields.type);
    bool plain = value->expr.is_value();
    bool text_like = is_text_like(column.fields.type);
    auto sql = ddl_expression(c, value->expr, !plain || text_like);
    if (!sql) return sql;
    // MySQL takes a literal default on a text, JSON, geometry or blob column only as an expression.
    if (plain && !(c.dialect == Dialect::mysql && text_like)) return sql;
    return "(" + *sql + ")";
}

// Appends at most one clause: a default for Default or UseCurrent, a generated clause for StoredAs
// or VirtualAs, nothing otherwise. Generated expressions always compile in expression mode, and
// sql is left unchanged on error.
Result<> value_clause(Compiler& c, std::string& sql, const blueprint::ColumnDefinition& column) {
    using blueprint::ColumnValue;
    const ColumnValue& value = column.fields.value;
    if (value.as<ColumnValue::Default>() || value.as<ColumnValue::UseCurrent>()) {
        auto text = default_sql(c, column);
        if (!text) return std::unexpected(std::move(text).error());
        sql += " default " + *text;
        return {};
    }
    const auto* stored = value.as<ColumnValue::StoredAs>();
    const auto* virtual_ = value.as<ColumnValue::VirtualAs>();
    if (stored == nullptr && virtual_ == nullptr) return {};
    auto text = ddl_expression(c, stored ? stored->expr : virtual_->expr, true);
    if (!text) return std::unexpected(std::move(text).error());
    sql += " generated always as (" + *text + (stored ? ") stored" : ") virtual");
    return {};
}

}  // namespace halvern::db::schema::compile
