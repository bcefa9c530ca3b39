/*
 * Writes value expressions as SQL: columns, JSON paths, bound values, references to the upsert's
 * excluded row, arithmetic, date parts, aggregates, subqueries, vectors and raw fragments. expr
 * dispatches on the expression's variant index. Operands of arithmetic go through operand, which
 * adds parentheses according to operator precedence. Dialect differences are handled inside each
 * case. Vector features are refused outside PostgreSQL and MariaDB, with one shared message. The
 * first failing sub-writer stops the work and returns its error.
 */
#include "db/builder/compile/writer.hpp"

#include <charconv>

namespace halvern::db::builder::compile {

using neutral::value::Kind;
using neutral::value::Value;

namespace {

constexpr std::string_view kVectorsMessage = "vectors run only on PostgreSQL with pgvector and on MariaDB 11.7 or later";

// Addition and subtraction bind more loosely (1) than multiply, divide and modulo (2).
int precedence(expr::BinaryOp op) noexcept {
    return op == expr::BinaryOp::add || op == expr::BinaryOp::subtract ? 1 : 2;
}

std::string_view symbol(expr::BinaryOp op) noexcept {
    // Indexed by the numeric value of BinaryOp, so the order must match that enum.
    static constexpr std::string_view kSymbols[] = {" + ", " - ", " * ", " / ", " % "};
    return kSymbols[static_cast<int>(op)];
}

Result<> value(Compiler& c, Value& v) {
    // A non-vector value is moved into the binder. A vector is written as a vector literal, whose
    // text is bound in turn.
    if (v.kind() != Kind::vector) return bind(c, std::move(v));
    const auto& floats = std::get<static_cast<std::size_t>(Kind::vector)>(v.payload());
    // A null vector is written directly as SQL NULL.
    if (!floats) {
        c.sql += "NULL";
        return {};
    }
    return vector_literal(c, floats->view());
}

Result<> aggregate(Compiler& c, expr::Expr::Aggregate& a) {
    if (a.fn == expr::AggregateFn::avg) {
        // An average is always a floating-point number.
        c.sql += "cast(avg(";
        if (auto written = expr(c, *a.operand); !written) return written;
        // The floating-point cast target is spelled the way each dialect expects.
        c.sql += c.dialect == Dialect::postgresql ? ") as double precision)"
                 : c.dialect == Dialect::sqlite   ? ") as real)"
                                                  : ") as double)";
        return {};
    }
    c.sql += expr::sql_name(a.fn);
    // sql_name supplies the function name. count_distinct additionally puts "distinct" inside the
    // parentheses.
    c.sql += a.fn == expr::AggregateFn::count_distinct ? "(distinct " : "(";
    if (auto written = expr(c, *a.operand); !written) return written;
    c.sql += ')';
    return {};
}

Result<> sequence(Compiler& c, expr::Expr::Sequence& s) {
    // Evaluates to the index of the first condition that holds, or to the number of conditions
    // when none holds. For example, two conditions give "case when A then 0 when B then 1 else 2
    // end".
    c.sql += "case";
    for (std::size_t i = 0; i < s.conditions.size(); ++i) {
        c.sql += " when ";
        if (auto written = condition(c, s.conditions[i], Nesting::top); !written) return written;
        c.sql += " then ";
        c.sql += std::to_string(i);
    }
    c.sql += " else ";
    c.sql += std::to_string(s.conditions.size());
    c.sql += " end";
    return {};
}

Result<> row_number(Compiler& c, expr::Expr::RowNumber& r) {
    c.sql += "row_number() over (partition by ";
    for (std::size_t i = 0; i < r.partition.size(); ++i) {
        if (i != 0) c.sql += ", ";
        if (auto written = expr(c, r.partition[i]); !written) return written;
    }
    // The order clause follows the partition list inside the same "over (...)".
    if (auto written = order_by(c, r.order, false); !written) return written;
    c.sql += ')';
    return {};
}

Result<> raw(Compiler& c, expr::Raw& fragment) {
    // A fragment flagged with an empty value list is rejected before any of it is written.
    if (fragment.empty_list) return std::unexpected(compile_error("a `{...values}` list in `db::raw!` is empty"));
    // SQL parts are copied as they stand. Value parts are moved into the binder in the order they
    // appear.
    for (expr::RawPart& part : fragment.parts) {
        if (const std::string* sql = part.sql()) {
            c.sql += *sql;
        } else if (auto written = bind(c, std::move(std::get<Value>(part.kind))); !written) {
            return written;
        }
    }
    return {};
}

// Writes open, the left side, op, the right side and close, in that order. Cosine distance uses it
// for both of its spellings.
Result<> binary(Compiler& c, expr::Box<expr::Expr>& left, std::string_view op, expr::Box<expr::Expr>& right, std::string_view open,
                std::string_view close) {
    c.sql += open;
    if (auto written = expr(c, *left); !written) return written;
    c.sql += op;
    if (auto written = expr(c, *right); !written) return written;
    c.sql += close;
    return {};
}

}  // namespace

Result<> expr(Compiler& c, expr::Expr& e) {
    using E = expr::Expr;
    switch (e.kind.index()) {
    case 0: column_ref(c, std::get<E::Column>(e.kind)); return {};
    case 1: return json_path(c, std::get<E::Json>(e.kind), false);
    case 2: return value(c, std::get<E::Value>(e.kind));
    case 3:
        // MariaDB, or any compile with excluded_as_values set, refers to the proposed row's column
        // as "values(col)". Other compiles use "excluded.col".
        if (c.dialect == Dialect::mariadb || c.excluded_as_values) {
            c.sql += "values(";
            quote_name(c, std::get<E::Excluded>(e.kind).column);
            c.sql += ')';
        } else {
            quote_name(c, "excluded");
            c.sql += '.';
            quote_name(c, std::get<E::Excluded>(e.kind).column);
        }
        return {};
    case 4: {
        auto& b = std::get<E::Binary>(e.kind);
        // Both sides go through operand, so operator precedence decides which of them need
        // parentheses.
        if (auto written = operand(c, *b.left, b.op, false); !written) return written;
        c.sql += symbol(b.op);
        return operand(c, *b.right, b.op, true);
    }
    case 5: {
        auto& f = std::get<E::Function>(e.kind);
        return date_part(c, f.part, *f.operand);
    }
    case 6: return aggregate(c, std::get<E::Aggregate>(e.kind));
    case 7: {
        c.sql += '(';
        if (auto written = select(c, std::get<E::Subquery>(e.kind).query.make_mut()); !written) return written;
        c.sql += ')';
        return {};
    }
    case 8: {
        c.sql += '(';
        if (auto written = condition(c, *std::get<E::Condition>(e.kind).condition, Nesting::top); !written) {
            return written;
        }
        c.sql += ')';
        return {};
    }
    case 9: return json_length(c, *std::get<E::JsonLength>(e.kind).operand);
    case 10: return search(c, std::get<E::Relevance>(e.kind).search, true);
    case 11: c.sql += "null"; return {};
    case 12: return vector_literal(c, std::get<E::Vector>(e.kind).values);
    case 13: {
        auto& d = std::get<E::CosineDistance>(e.kind);
        // PostgreSQL uses pgvector's <=> operator; MariaDB uses the vec_distance_cosine function.
        if (c.dialect == Dialect::postgresql) return binary(c, d.left, " <=> ", d.right, "(", ")");
        if (c.dialect == Dialect::mariadb) return binary(c, d.left, ", ", d.right, "vec_distance_cosine(", ")");
        return std::unexpected(compile_error(std::string(kVectorsMessage)));
    }
    case 14: c.sql += is_mysql_family(c.dialect) ? "rand()" : "random()"; return {};
    case 15: return sequence(c, std::get<E::Sequence>(e.kind));
    case 16: return row_number(c, std::get<E::RowNumber>(e.kind));
    default: return raw(c, std::get<E::Raw>(e.kind));
    }
}

// A Raw operand is always parenthesised. A nested Binary is parenthesised when it binds more
// loosely than its parent, or equally on the right side, because - / % are not associative. So "(a
// + b) * c" and "a - (b - c)" keep their parentheses, while "(a - b) - c" is written as "a - b -
// c".
Result<> operand(Compiler& c, expr::Expr& e, expr::BinaryOp parent, bool right_side) {
    bool parenthesised = e.as<expr::Raw>() != nullptr;
    if (const auto* inner = e.as<expr::Expr::Binary>()) {
        const int own = precedence(inner->op), outer = precedence(parent);
        parenthesised = own < outer || (own == outer && right_side);
    }
    if (parenthesised) c.sql += '(';
    if (auto written = expr(c, e); !written) return written;
    if (parenthesised) c.sql += ')';
    return {};
}

Result<> date_part(Compiler& c, expr::DatePart part, expr::Expr& e) {
    using expr::DatePart;
    // kNames and kFormats are indexed by the numeric value of part, in the order date, time, year,
    // month, day.
    static constexpr std::string_view kNames[] = {"date", "time", "year", "month", "day"};
    const std::string_view name = kNames[static_cast<int>(part)];
    const bool clock = part == DatePart::date || part == DatePart::time;
    std::string_view after;
    switch (c.dialect) {
    case Dialect::postgresql: {
        // PostgreSQL casts for date and time, as in "created::date"; a non-column expression is
        // parenthesised first. Year, month and day use "extract(... from x)" cast to integer.
        if (clock) {
            const bool plain = e.column() != nullptr;
            if (!plain) c.sql += '(';
            if (auto written = expr(c, e); !written) return written;
            c.sql += plain ? "::" : ")::";
            c.sql += name;
            return {};
        }
        c.sql += "extract(";
        c.sql += name;
        c.sql += " from ";
        after = ")::integer";
        break;
    }
    case Dialect::mysql:
    case Dialect::mariadb:
        // MySQL and MariaDB call a function with the part's own name, such as "year(x)".
        c.sql += name;
        c.sql += '(';
        after = ")";
        break;
    case Dialect::sqlite: {
        static constexpr std::string_view kFormats[] = {"strftime('%Y-%m-%d', ", "strftime('%H:%M:%S', ",
                                                        "cast(strftime('%Y', ", "cast(strftime('%m', ",
                                                        "cast(strftime('%d', "};
        c.sql += kFormats[static_cast<int>(part)];
        // SQLite uses strftime. Year, month and day are cast to integer so they compare as
        // numbers.
        after = clock ? ")" : ") as integer)";
        break;
    }
    }
    if (auto written = expr(c, e); !written) return written;
    c.sql += after;
    return {};
}

// Builds text such as "[0.5,1,2.25]" and binds it. PostgreSQL then casts it with ::vector, while
// MariaDB wraps it in vec_fromtext(...).
Result<> vector_literal(Compiler& c, std::span<const float> values) {
    if (c.dialect != Dialect::postgresql && c.dialect != Dialect::mariadb) {
        return std::unexpected(compile_error(std::string(kVectorsMessage)));
    }
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) text += ',';
        char buffer[64];
        // The shortest decimal that reads back as the same float, without exponent.
        auto end = std::to_chars(buffer, buffer + sizeof buffer, values[i], std::chars_format::fixed).ptr;
        text.append(buffer, end);
    }
    text += ']';
    if (c.dialect == Dialect::mariadb) c.sql += "vec_fromtext(";
    if (auto written = bind(c, Value(std::move(text))); !written) return written;
    c.sql += c.dialect == Dialect::mariadb ? ")" : "::vector";
    return {};
}

}  // namespace halvern::db::builder::compile
