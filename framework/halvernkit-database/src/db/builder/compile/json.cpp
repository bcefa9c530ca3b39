/*
 * Writes JSON paths and JSON tests in each dialect's syntax: PostgreSQL's -> and ->> operators and
 * jsonb functions, the json_extract family on MySQL and MariaDB, and SQLite's JSON functions. Path
 * keys are spliced into the SQL text, so each key written passes check_json_key, and indexes are
 * written as decimal numbers. json_operand and json_comparand work as a pair. The first writes a
 * JSON-path left side and reports how it was written; the second binds each right-hand value in a
 * form that matches. target and target_with_path split a path into its column and its keys for
 * functions that take the path as a separate argument.
 */
#include "db/builder/compile/writer.hpp"

#include <halvern/json/write.hpp>
#include <halvern/str/ascii.hpp>

namespace halvern::db::builder::compile {

using neutral::value::Kind;
using neutral::value::Value;
using expr::PathSegment;

namespace {

// The target of a JSON test: a JSON path's column alone, its keys set aside; any other
// expression as it is, without keys.
Result<std::span<const PathSegment>> target(Compiler& c, expr::Expr& e) {
    if (auto* path = e.as<expr::Expr::Json>()) {
        column_ref(c, path->column);
        // The returned span points into path->keys, so e must outlive it.
        return std::span<const PathSegment>(path->keys);
    }
    if (auto written = expr(c, e); !written) return std::unexpected(std::move(written).error());
    return std::span<const PathSegment>();
}

// MySQL, MariaDB, SQLite: the target, then ", " and the path literal when it has keys.
Result<> target_with_path(Compiler& c, expr::Expr& e) {
    // For example, column data with keys a and 0 gives "data, '$."a"[0]'".
    auto keys = target(c, e);
    if (!keys) return std::unexpected(std::move(keys).error());
    if (keys->empty()) return {};
    c.sql += ", ";
    return json_path_literal(c, *keys);
}

// Wraps a JSON document as a json-kind Value so that it can be bound.
Value json_value(json::Value document) {
    return Value::of<Kind::json>(std::optional<neutral::value::EncodedJson>(std::move(document)));
}

// SQLite's needle elements as plain values: JSON null a NULL text, integers that fit 64 bits big
// integers, other numbers doubles.
Result<std::vector<Value>> scalar_needles(const json::Value& needle) {
    // A needle that is not an array is treated as a one-element array.
    const json::Array single{needle};
    const json::Array& items = needle.is_array() ? needle.as_array() : single;
    std::vector<Value> out;
    out.reserve(items.size());
    for (const json::Value& item : items) {
        switch (item.kind()) {
        case json::Kind::null: out.push_back(Value::text_null()); break;
        case json::Kind::boolean: out.emplace_back(item.as_bool()); break;
        case json::Kind::number: {
            const json::Number& number = item.as_number();
            if (auto integer = number.to_int64()) {
                out.emplace_back(*integer);
            } else {
                out.push_back(Value::of<Kind::double_>(number.to_double()));
            }
            break;
        }
        case json::Kind::string: out.emplace_back(std::string(item.as_string())); break;
        // Objects and nested arrays are rejected.
        default:
            return std::unexpected(compile_error("`json_contains` on SQLite checks only scalars and arrays of scalars"));
        }
    }
    return out;
}

}  // namespace

// Keys are written inside quoted SQL text, so only letters, digits, '_' and '-' are allowed. For
// example, "first-name" passes, while "a.b", "a'b" or an empty key fails.
Result<std::string_view> check_json_key(std::string_view key) {
    bool valid = !key.empty();
    for (char ch : key) {
        if (!(str::ascii::is_alphanumeric(ch) || ch == '_' || ch == '-')) {
            valid = false;
        }
    }
    if (!valid) {
        return std::unexpected(compile_error("JSON path key `" + std::string(key) +
                                             "` must contain only letters, digits, `_`, and `-`"));
    }
    return key;
}

// Keys a and 3 give '$."a"[3]', and no keys give '$'. A segment that is not an index is read as a
// key.
Result<> json_path_literal(Compiler& c, std::span<const PathSegment> keys) {
    c.sql += "'$";
    for (const PathSegment& segment : keys) {
        if (const std::uint64_t* index = segment.index()) {
            c.sql += '[';
            c.sql += std::to_string(*index);
            c.sql += ']';
            continue;
        }
        auto key = check_json_key(*segment.key());
        if (!key) return std::unexpected(std::move(key).error());
        c.sql += ".\"";
        c.sql += *key;
        c.sql += '"';
    }
    c.sql += '\'';
    return {};
}

// Keys a and b with text set give "->'a'->>'b'", so only the last step extracts text. Index
// segments are written unquoted, as in "->0".
Result<> json_arrows(Compiler& c, std::span<const PathSegment> keys, bool text) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        c.sql += text && i + 1 == keys.size() ? "->>" : "->";
        if (const std::uint64_t* index = keys[i].index()) {
            c.sql += std::to_string(*index);
            continue;
        }
        auto key = check_json_key(*keys[i].key());
        if (!key) return std::unexpected(std::move(key).error());
        c.sql += '\'';
        c.sql += *key;
        c.sql += '\'';
    }
    return {};
}

// On PostgreSQL, as_json keeps the result as jsonb, with the column cast to jsonb, so it can be
// compared with bound JSON; otherwise the last step extracts text. MySQL and MariaDB unquote the
// extract so that strings compare as plain text.
Result<> json_path(Compiler& c, expr::JsonPath& path, bool as_json) {
    switch (c.dialect) {
    case Dialect::postgresql:
        column_ref(c, path.column);
        if (as_json) c.sql += "::jsonb";
        return json_arrows(c, path.keys, !as_json);
    case Dialect::mysql:
    case Dialect::mariadb: {
        c.sql += "json_unquote(json_extract(";
        column_ref(c, path.column);
        c.sql += ", ";
        if (auto written = json_path_literal(c, path.keys); !written) return written;
        c.sql += "))";
        return {};
    }
    case Dialect::sqlite: break;
    }
    c.sql += "json_extract(";
    column_ref(c, path.column);
    c.sql += ", ";
    if (auto written = json_path_literal(c, path.keys); !written) return written;
    c.sql += ')';
    return {};
}

// Writes "(target plus its keys plus extra)::jsonb". For example, path data->a with extra b gives
// "(data->'a'->'b')::jsonb".
Result<> as_jsonb(Compiler& c, expr::Expr& e, std::span<const PathSegment> extra) {
    c.sql += '(';
    auto keys = target(c, e);
    if (!keys) return std::unexpected(std::move(keys).error());
    if (auto written = json_arrows(c, *keys, false); !written) return written;
    if (auto written = json_arrows(c, extra, false); !written) return written;
    c.sql += ")::jsonb";
    return {};
}

Result<ComparisonMode> json_operand(Compiler& c, expr::Expr& left, std::span<expr::Expr* const> comparands) {
    auto* path = left.as<expr::Expr::Json>();
    // A left side that is not a JSON path is written by expr and compared in text mode. On SQLite
    // a path also stays in text mode.
    if (path == nullptr) {
        if (auto written = expr(c, left); !written) return std::unexpected(std::move(written).error());
        return ComparisonMode::text;
    }
    ComparisonMode mode = ComparisonMode::text;
    if (is_mysql_family(c.dialect)) {
        mode = ComparisonMode::json_text;
    } else if (c.dialect == Dialect::postgresql) {
        // Compared as jsonb only when every comparand is a non-NULL value that isn't text.
        bool jsonb = true;
        for (const expr::Expr* comparand : comparands) {
            const Value* v = comparand->as<expr::Expr::Value>();
            if (v == nullptr || v->is_null() || v->kind() == Kind::text) jsonb = false;
        }
        // For example, "data->n = 5" is written as "data::jsonb->'n'" against bound JSON 5.
        // "data->n = 'x'" uses ->> and compares as text.
        mode = jsonb ? ComparisonMode::jsonb : ComparisonMode::extracted_text;
    }
    if (auto written = json_path(c, *path, mode == ComparisonMode::jsonb); !written) {
        return std::unexpected(std::move(written).error());
    }
    return mode;
}

// Only bound values are adapted; columns and other expressions are written as they are.
Result<> json_comparand(Compiler& c, expr::Expr& e, ComparisonMode mode) {
    if (Value* v = e.as<expr::Expr::Value>()) {
        if (mode == ComparisonMode::jsonb) {
            auto document = v->to_json();
            if (!document) return std::unexpected(std::move(document).error());
            return bind(c, json_value(std::move(*document)));
        }
        // json_unquote turns JSON booleans into the words true and false, so a boolean is bound as
        // that text.
        if (mode == ComparisonMode::json_text && v->kind() == Kind::boolean && !v->is_null()) {
            const bool flag = *std::get<0>(v->payload());
            return bind(c, Value(std::string(flag ? "true" : "false")));
        }
        // The value is bound the way ->> would print it: 5 becomes "5", a JSON string becomes its
        // contents without quotes, and null becomes a text NULL.
        if (mode == ComparisonMode::extracted_text && v->kind() != Kind::text) {
            if (v->is_null()) return bind(c, Value::text_null());
            auto document = v->to_json();
            if (!document) return std::unexpected(std::move(document).error());
            if (document->is_string()) return bind(c, Value(std::string(document->as_string())));
            std::string text;
            json::write_to(text, *document);
            return bind(c, Value(std::move(text)));
        }
    }
    return expr(c, e);
}

// The test holds when the key is missing (json_extract gives NULL) or when the value at the path
// is JSON null; the negated test requires neither. The caller's path is moved into a local
// expression, and the target is written twice.
Result<> json_null_test(Compiler& c, expr::JsonPath& path, bool negate) {
    expr::Expr e(std::move(path));
    c.sql += "(json_extract(";
    if (auto written = target_with_path(c, e); !written) return written;
    c.sql += negate ? ") is not null and json_type(json_extract(" : ") is null or json_type(json_extract(";
    if (auto written = target_with_path(c, e); !written) return written;
    c.sql += negate ? ")) <> json_type('null'))" : ")) = json_type('null'))";
    return {};
}

// PostgreSQL uses jsonb_array_length on the jsonb target. MySQL uses json_length, and SQLite uses
// json_array_length, each with the path as a second argument.
Result<> json_length(Compiler& c, expr::Expr& e) {
    if (c.dialect == Dialect::postgresql) {
        c.sql += "jsonb_array_length(";
        if (auto written = as_jsonb(c, e, {}); !written) return written;
        c.sql += ')';
        return {};
    }
    c.sql += is_mysql_family(c.dialect) ? "json_length(" : "json_array_length(";
    if (auto written = target_with_path(c, e); !written) return written;
    c.sql += ')';
    return {};
}

Result<> json_has_key(Compiler& c, expr::Expr& e) {
    auto* path = e.as<expr::Expr::Json>();
    // At least one key is needed, because the test checks the last segment of the path.
    if (path == nullptr || path->keys.empty()) {
        return std::unexpected(compile_error("`json_has_key` needs a column with a JSON path, such as `col(\"options->theme\")`"));
    }
    if (is_mysql_family(c.dialect)) {
        // json_contains_path in 'one' mode checks the path; ifnull turns a NULL document into 0.
        c.sql += "ifnull(json_contains_path(";
        column_ref(c, path->column);
        c.sql += ", 'one', ";
        if (auto written = json_path_literal(c, path->keys); !written) return written;
        c.sql += "), 0)";
        return {};
    }
    if (c.dialect == Dialect::sqlite) {
        // SQLite's json_type is NULL only when the path is absent, so a JSON null still counts as
        // present.
        c.sql += "json_type(";
        column_ref(c, path->column);
        c.sql += ", ";
        if (auto written = json_path_literal(c, path->keys); !written) return written;
        c.sql += ") is not null";
        return {};
    }
    // PostgreSQL checks the last segment against its parent: a key through jsonb_exists on an
    // object, an index through the array's length. For example, keys a and 2 give "case when
    // jsonb_typeof((data->'a')::jsonb) = 'array' then jsonb_array_length((data->'a')::jsonb) > 2
    // else false end".
    const PathSegment& last = path->keys.back();
    std::span<const PathSegment> parent(path->keys.data(), path->keys.size() - 1);
    std::string_view key;
    // The key is checked before any SQL is written, because it is spliced into quoted text.
    if (const std::string* text = last.key()) {
        auto checked = check_json_key(*text);
        if (!checked) return std::unexpected(std::move(checked).error());
        key = *checked;
    }
    expr::Expr column(path->column);
    auto parent_jsonb = [&]() -> Result<> { return as_jsonb(c, column, parent); };
    c.sql += "case when jsonb_typeof(";
    if (auto written = parent_jsonb(); !written) return written;
    c.sql += last.key() != nullptr ? ") = 'object' then jsonb_exists(" : ") = 'array' then jsonb_array_length(";
    if (auto written = parent_jsonb(); !written) return written;
    if (last.key() != nullptr) {
        c.sql += ", '";
        c.sql += key;
        c.sql += "')";
    } else {
        c.sql += ") > ";
        c.sql += std::to_string(*last.index());
    }
    c.sql += " else false end";
    return {};
}

Result<> json_contains(Compiler& c, expr::Expr& e, Value& value, Nesting nesting) {
    // The needle value is converted to JSON first, so a value that cannot be expressed as JSON
    // fails before anything is written.
    auto needle = value.to_json();
    if (!needle) return std::unexpected(std::move(needle).error());
    if (c.dialect == Dialect::postgresql) {
        // coalesce makes a NULL target count as not containing the needle.
        c.sql += "coalesce(";
        if (auto written = as_jsonb(c, e, {}); !written) return written;
        c.sql += " @> ";
        if (auto written = bind(c, json_value(std::move(*needle))); !written) return written;
        c.sql += ", false)";
        return {};
    }
    if (is_mysql_family(c.dialect)) {
        const auto* path = e.as<expr::Expr::Json>();
        const bool keyed = path != nullptr && !path->keys.empty();
        c.sql += "coalesce(json_contains(";
        // A keyed path is extracted with json_extract first. The needle is bound as JSON text, and
        // coalesce maps a NULL result to 0.
        if (keyed) c.sql += "json_extract(";
        if (auto written = target_with_path(c, e); !written) return written;
        if (keyed) c.sql += ')';
        c.sql += ", ";
        std::string text;
        json::write_to(text, *needle);
        if (auto written = bind(c, Value(std::move(text))); !written) return written;
        c.sql += "), 0)";
        return {};
    }
    // SQLite has no containment function. Each needle scalar must appear among json_each's values,
    // and "is" lets a NULL needle match a JSON null. An empty array needle only requires the
    // target to be an array.
    auto elements = scalar_needles(*needle);
    if (!elements) return std::unexpected(std::move(elements).error());
    if (elements->empty()) {
        c.sql += "json_type(";
        if (auto written = target_with_path(c, e); !written) return written;
        c.sql += ") is 'array'";
        return {};
    }
    // Several exists tests joined with "and" need parentheses only when they sit inside an
    // or-list.
    const bool parenthesised = elements->size() > 1 && nesting == Nesting::any;
    if (parenthesised) c.sql += '(';
    for (std::size_t i = 0; i < elements->size(); ++i) {
        if (i != 0) c.sql += " and ";
        c.sql += "exists (select 1 from json_each(";
        if (auto written = target_with_path(c, e); !written) return written;
        c.sql += ") where ";
        quote_name(c, "json_each");
        c.sql += '.';
        quote_name(c, "value");
        c.sql += " is ";
        if (auto written = bind(c, std::move((*elements)[i])); !written) return written;
        c.sql += ')';
    }
    if (parenthesised) c.sql += ')';
    return {};
}

}  // namespace halvern::db::builder::compile
