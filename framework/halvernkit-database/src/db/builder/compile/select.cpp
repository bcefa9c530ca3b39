/*
 * Compiles a Select into SQL text appended to c.sql, stopping at the first error and returning it.
 * select picks the body: a bare select over a union goes through union_, and anything else goes
 * through select_body. After either body it adds order, limit, offset and row lock. source
 * recurses into select and union_ for subqueries and unions, so nested queries pass the same
 * checks. Ordering, limits and locks are written differently per dialect.
 */
#include "db/builder/compile/writer.hpp"

namespace halvern::db::builder::compile {

namespace {
// A select over a union that adds no distinct, columns, joins, filter, grouping or having can be
// written as the union itself, with only its order, limit and offset following.
bool is_bare(const Select& s) noexcept {
    return !s.distinct && s.columns.empty() && s.joins.empty() && s.filter.empty() && s.group_by.empty() &&
           s.having.empty();
}
}  // namespace

Result<> select(Compiler& c, Select& s) {
    bool union_query = false;
    if (auto* members = s.from.as<expr::Source::Union>()) {
        // Any select from a union is refused a row lock, bare or not, before any text is written.
        if (s.lock) return std::unexpected(compile_error("a query with a `union` can't lock rows"));
        // A union with other clauses isn't bare: it falls through to select_body, where source
        // writes it as a derived table named by union_alias.
        if (is_bare(s)) {
            union_query = true;
            if (auto written = union_(c, *members); !written) return written;
        }
    }
    if (!union_query) {
        if (auto written = select_body(c, s); !written) return written;
    }
    // union_query tells order_by to name the union's columns without their qualifiers.
    if (auto written = order_by(c, s.order_by, union_query); !written) return written;
    limit_offset(c, s.limit, s.offset);
    if (s.lock) row_lock(c, *s.lock);
    return {};
}

Result<> select_body(Compiler& c, Select& s) {
    c.sql += s.distinct ? "select distinct " : "select ";
    // With no columns the list is `*`; each column is its expression, followed by `as` and its
    // quoted alias when it has one.
    if (s.columns.empty()) c.sql += '*';
    for (std::size_t i = 0; i < s.columns.size(); ++i) {
        if (i != 0) c.sql += ", ";
        expr::Selection& item = s.columns[i];
        if (auto written = expr(c, item.expr); !written) return written;
        if (item.alias) {
            c.sql += " as ";
            quote_name(c, *item.alias);
        }
    }
    c.sql += " from ";
    if (auto written = source(c, s.from); !written) return written;
    for (Join& join : s.joins) {
        // The keyword is picked by the numeric value of join.kind.type, so this array's order has
        // to match that enumeration.
        static constexpr std::string_view kKeywords[] = {" inner join ", " left join ", " right join ", " cross join "};
        c.sql += kKeywords[static_cast<int>(join.kind.type)];
        if (auto written = source(c, join.source); !written) return written;
        // A cross join never gets an `on`, even when one is set; other joins with no condition are
        // written without one too.
        if (join.kind.type != JoinKind::Type::cross && join.kind.on) {
            c.sql += " on ";
            if (auto written = condition(c, *join.kind.on, Nesting::top); !written) return written;
        }
    }
    // The clauses follow SQL's order: where, group by, having; the conditions in where and having
    // are joined with `and`.
    if (auto written = condition_list(c, s.filter, " where "); !written) return written;
    for (std::size_t i = 0; i < s.group_by.size(); ++i) {
        c.sql += i == 0 ? " group by " : ", ";
        if (auto written = expr(c, s.group_by[i]); !written) return written;
    }
    return condition_list(c, s.having, " having ");
}

Result<> source(Compiler& c, expr::Source& from) {
    // Each kind of source is tried in turn; a table is written as its quoted name and optional
    // `as` alias.
    if (auto* table = from.as<expr::Source::Table>()) {
        table_name(c, table->name);
        if (table->alias) {
            c.sql += " as ";
            quote_name(c, *table->alias);
        }
        return {};
    }
    if (auto* subquery = from.as<expr::Source::Subquery>()) {
        c.sql += '(';
        // A subquery is compiled by select and always gets its alias after the closing
        // parenthesis.
        if (auto written = select(c, subquery->query.make_mut()); !written) return written;
        c.sql += ") as ";
        quote_name(c, subquery->alias);
        return {};
    }
    if (auto* members = from.as<expr::Source::Union>()) {
        c.sql += '(';
        if (auto written = union_(c, *members); !written) return written;
        c.sql += ") as ";
        quote_name(c, expr::union_alias(members->queries));
        return {};
    }
    // Any other source is taken to be raw SQL; it is moved out of `from` into an expression and
    // written by expr.
    expr::Expr raw(std::move(*from.as<expr::Raw>()));
    return expr(c, raw);
}

Result<> condition_list(Compiler& c, std::vector<expr::Condition>& conditions, std::string_view keyword) {
    if (conditions.empty()) return {};
    c.sql += keyword;
    // One condition is written at top nesting; two or more are each written with Nesting::all, as
    // one of several joined by `and`.
    const Nesting nesting = conditions.size() == 1 ? Nesting::top : Nesting::all;
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        if (i != 0) c.sql += " and ";
        if (auto written = condition(c, conditions[i], nesting); !written) return written;
    }
    return {};
}

Result<> union_(Compiler& c, expr::Source::Union& members) {
    if (members.queries.empty()) return std::unexpected(compile_error("a `union` needs at least one query"));
    for (std::size_t i = 0; i < members.queries.size(); ++i) {
        if (i != 0) c.sql += members.all ? " union all " : " union ";
        // SQLite gets each member as `select * from (...)`, other dialects a parenthesized select;
        // members.all chooses `union all` over `union`.
        c.sql += c.dialect == Dialect::sqlite ? "select * from (" : "(";
        // Each member goes through select, so it can carry its own order, limit or nested union,
        // and a locked member is refused there.
        if (auto written = select(c, members.queries[i].make_mut()); !written) return written;
        c.sql += ')';
    }
    return {};
}

Result<> order_by(Compiler& c, std::vector<expr::Order>& order, bool union_query) {
    for (std::size_t i = 0; i < order.size(); ++i) {
        c.sql += i == 0 ? " order by " : ", ";
        expr::Expr& e = order[i].expr;
        const bool distance = e.as<expr::Expr::CosineDistance>() != nullptr;
        // On MariaDB a cosine distance sorts first by `expr is null`, false before true, then by
        // itself; PostgreSQL instead gets `nulls last` after the direction, and other dialects get
        // neither.
        if (distance && c.dialect == Dialect::mariadb) {
            // Rows whose distance is NULL come last, whatever the direction.
            if (auto written = expr(c, e); !written) return written;
            c.sql += " is null, ";
        }
        const expr::ColumnRef* plain = e.column();
        // In a union query a plain column is written by its quoted name alone, without qualifiers,
        // and an unnamed column becomes `*`; other expressions are written in full.
        if (union_query && plain != nullptr) {
            // The members' columns are known by their names alone outside the members.
            if (const std::string* name = plain->named()) {
                quote_name(c, *name);
            } else {
                c.sql += '*';
            }
        } else if (auto written = expr(c, e); !written) {
            return written;
        }
        c.sql += order[i].direction == expr::Direction::desc ? " desc" : " asc";
        if (distance && c.dialect == Dialect::postgresql) c.sql += " nulls last";
    }
    return {};
}

void limit_offset(Compiler& c, std::optional<std::uint64_t> limit, std::optional<std::uint64_t> offset) {
    // A limit is written as its decimal number. With only an offset, the MySQL family and SQLite
    // get a limit written before the offset, and PostgreSQL gets the offset alone.
    if (limit) {
        c.sql += " limit ";
        c.sql += std::to_string(*limit);
    } else if (offset) {
        if (is_mysql_family(c.dialect)) c.sql += " limit 18446744073709551615";
        if (c.dialect == Dialect::sqlite) c.sql += " limit -1";
    }
    if (offset) {
        c.sql += " offset ";
        c.sql += std::to_string(*offset);
    }
}

void row_lock(Compiler& c, const Lock& lock) {
    // SQLite gets no lock clause. An update lock is `for update`; a share lock is `lock in share
    // mode` on MariaDB and on blocking MySQL, and `for share` otherwise. Then `nowait` or `skip
    // locked` follows by the wait mode.
    if (c.dialect == Dialect::sqlite) return;
    if (lock.strength == Lock::Strength::update) {
        c.sql += " for update";
    } else if (c.dialect == Dialect::mariadb || (c.dialect == Dialect::mysql && lock.wait == Lock::Wait::block)) {
        c.sql += " lock in share mode";
    } else {
        c.sql += " for share";
    }
    if (lock.wait == Lock::Wait::fail) c.sql += " nowait";
    if (lock.wait == Lock::Wait::skip_locked) c.sql += " skip locked";
}

}  // namespace halvern::db::builder::compile
