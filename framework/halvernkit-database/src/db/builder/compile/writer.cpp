/*
 * Shared writing helpers: binding a value to a placeholder, building compile errors, and quoting
 * identifiers into the compiler's SQL text. bind hands each value to the compiler's binder, which
 * keeps the values in placeholder order.
 */
#include "db/builder/compile/writer.hpp"

#include <halvern/db/identifier.hpp>

namespace halvern::db::builder::compile {

using neutral::value::Kind;
using neutral::value::Value;

namespace {
// PostgreSQL's placeholders are typed by their first use, so narrow integers and reals bind as
// their widest kind; a NULL stays NULL of the widened kind.
Value widened(Value value) {
    const auto& payload = value.payload();
    switch (value.kind()) {
    case Kind::small_integer: {
        const auto& v = std::get<1>(payload);
        return v ? Value(std::int64_t{*v}) : Value::null(Kind::big_integer);
    }
    case Kind::integer: {
        const auto& v = std::get<2>(payload);
        return v ? Value(std::int64_t{*v}) : Value::null(Kind::big_integer);
    }
    case Kind::real: {
        const auto& v = std::get<5>(payload);
        return v ? Value::of<Kind::double_>(std::optional<double>(*v)) : Value::null(Kind::double_);
    }
    default: return value;
    }
}
}  // namespace

Result<> ListBinder::bind(Dialect dialect, Compiler& compiler, Value value) {
    // Outside PostgreSQL each value is written as `?`; PostgreSQL numbers its placeholders by the
    // list's size after the push, so the first value is $1 and the third $3.
    if (dialect != Dialect::postgresql) {
        values.push_back(std::move(value));
        compiler.sql += '?';
        return {};
    }
    values.push_back(widened(std::move(value)));
    compiler.sql += '$';
    compiler.sql += std::to_string(values.size());
    return {};
}

error::Error compile_error(std::string message) { return error::Error::internal(std::move(message)); }

Result<> bind(Compiler& c, Value value) { return c.binder.bind(c.dialect, c, std::move(value)); }

void quote_name(Compiler& c, std::string_view text) { identifier::append_quoted_part(c.sql, c.dialect, text); }

void table_name(Compiler& c, const identifier::TableName& name) { name.append_quoted(c.sql, c.dialect); }

void column_ref(Compiler& c, const expr::ColumnRef& column) {
    // Each qualifier is quoted and followed by a dot, then comes the quoted name or a bare `*`, so
    // a qualified star is written as t.*.
    for (const std::string& qualifier : column.qualifiers) {
        quote_name(c, qualifier);
        c.sql += '.';
    }
    if (const std::string* name = column.named()) {
        quote_name(c, *name);
    } else {
        c.sql += '*';
    }
}

}  // namespace halvern::db::builder::compile
