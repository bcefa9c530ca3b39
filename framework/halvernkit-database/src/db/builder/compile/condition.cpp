/*
 * Writes SQL for where-style conditions: and/or lists, comparisons, in, null and distinct tests,
 * between, like, exists, JSON tests and full-text search, each in the form its dialect expects.
 * condition dispatches on the condition's variant index. negated writes a built-in negated form
 * where one exists and otherwise falls back to "not (...)". A comparison whose left side is a JSON
 * path first goes through json_operand, which writes that side and returns a ComparisonMode.
 * json_comparand then writes each right side under that same mode. The Nesting value passed down
 * tells each and/or list whether it needs parentheses.
 */
#include "db/builder/compile/writer.hpp"

namespace halvern::db::builder::compile {

using neutral::value::Kind;
using neutral::value::Value;
using Cond = expr::Condition;

namespace {

// NULL can be written as the Null expression or as a bound value holding null, and both count. So
// either form of "distinct from null" becomes a null test.
bool counts_as_null(const expr::Expr& e) noexcept {
    if (e.as<expr::Expr::Null>() != nullptr) return true;
    const Value* v = e.as<expr::Expr::Value>();
    return v != nullptr && v->is_null();
}

// own is this list's connective and nesting is the caller's context. An empty and-list becomes
// true ("1 = 1") and an empty or-list becomes false ("0 = 1"). A single member keeps the caller's
// nesting, so it gains no extra parentheses.
Result<> members(Compiler& c, std::vector<Cond>& list, Nesting own, Nesting nesting) {
    if (list.empty()) {
        c.sql += own == Nesting::all ? "1 = 1" : "0 = 1";
        return {};
    }
    if (list.size() == 1) return condition(c, list.front(), nesting);
    // Parentheses are added only when this list sits inside the other connective. For example, an
    // or-list inside an and-list is written as "(a or b)". An and inside an and, or any list at
    // the top, is written bare.
    const bool parenthesised = nesting != Nesting::top && nesting != own;
    if (parenthesised) c.sql += '(';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i != 0) c.sql += own == Nesting::all ? " and " : " or ";
        // Each member gets own as its nesting, so a nested list of the other connective wraps
        // itself in parentheses.
        if (auto written = condition(c, list[i], own); !written) return written;
    }
    if (parenthesised) c.sql += ')';
    return {};
}

Result<> compare(Compiler& c, Cond::Compare& cmp) {
    // kOps is indexed by the numeric value of cmp.op, so its order has to follow that enum.
    static constexpr std::string_view kOps[] = {" = ", " <> ", " < ", " <= ", " > ", " >= "};
    expr::Expr* comparands[] = {&cmp.right};
    // The left side is written first, and the mode it returns decides how the right side is
    // written.
    auto mode = json_operand(c, cmp.left, comparands);
    if (!mode) return std::unexpected(std::move(mode).error());
    c.sql += kOps[static_cast<int>(cmp.op)];
    return json_comparand(c, cmp.right, *mode);
}

Result<> in(Compiler& c, Cond::In& test, bool negate) {
    if (auto* query = std::get_if<expr::SharedSelect>(&test.list.kind)) {
        if (auto written = expr(c, test.expr); !written) return written;
        c.sql += negate ? " not in (" : " in (";
        // Subquery form: the shared select is written inside the in (...) parentheses.
        if (auto written = select(c, query->make_mut()); !written) return written;
        c.sql += ')';
        return {};
    }
    auto& items = std::get<std::vector<expr::Expr>>(test.list.kind);
    // An empty value list can match nothing. So "in" becomes false and "not in" becomes true, and
    // no empty "()" is written.
    if (items.empty()) {
        c.sql += negate ? "1 = 1" : "0 = 1";
        return {};
    }
    // Every item is handed to json_operand, so a single mode is chosen for the whole list.
    std::vector<expr::Expr*> comparands;
    comparands.reserve(items.size());
    for (expr::Expr& item : items) comparands.push_back(&item);
    auto mode = json_operand(c, test.expr, comparands);
    if (!mode) return std::unexpected(std::move(mode).error());
    c.sql += negate ? " not in (" : " in (";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) c.sql += ", ";
        if (auto written = json_comparand(c, items[i], *mode); !written) return written;
    }
    c.sql += ')';
    return {};
}

Result<> distinct(Compiler& c, Cond::Distinct& test, bool negate) {
    // Distinct from NULL is a non-null test; not distinct from NULL a null test.
    if (counts_as_null(test.right)) return null_test(c, test.left, !negate);
    // MySQL's <=> is null-safe equality and has no inverted spelling. So "distinct from" is
    // written as "not (a <=> b)", and the negated test is the bare <=>.
    const bool mysql = is_mysql_family(c.dialect);
    if (mysql && !negate) c.sql += "not (";
    expr::Expr* comparands[] = {&test.right};
    auto mode = json_operand(c, test.left, comparands);
    if (!mode) return std::unexpected(std::move(mode).error());
    if (c.dialect == Dialect::postgresql) {
        c.sql += negate ? " is not distinct from " : " is distinct from ";
    } else if (mysql) {
        c.sql += " <=> ";
    } else {
        // Other dialects (SQLite) use IS and IS NOT, which compare values null-safely.
        c.sql += negate ? " is " : " is not ";
    }
    if (auto written = json_comparand(c, test.right, *mode); !written) return written;
    if (mysql && !negate) c.sql += ')';
    return {};
}

Result<> between(Compiler& c, Cond::Between& test, bool negate) {
    // Both bounds count as comparands. On PostgreSQL a JSON path is compared as jsonb only when
    // neither bound is text or NULL.
    expr::Expr* comparands[] = {&test.low, &test.high};
    auto mode = json_operand(c, test.expr, comparands);
    if (!mode) return std::unexpected(std::move(mode).error());
    c.sql += negate ? " not between " : " between ";
    if (auto written = json_comparand(c, test.low, *mode); !written) return written;
    c.sql += " and ";
    return json_comparand(c, test.high, *mode);
}

Result<> exists(Compiler& c, Cond::Exists& test, bool negate) {
    c.sql += negate ? "not exists (" : "exists (";
    if (auto written = select(c, test.query.make_mut()); !written) return written;
    c.sql += ')';
    return {};
}

// SQLite's GLOB is case-sensitive: the LIKE pattern's wildcards become GLOB's, and GLOB's own
// special characters are matched literally by a one-character class.
std::string glob_pattern(std::string_view pattern, expr::LikeEscape escape) {
    std::string out;
    out.reserve(pattern.size() + 8);
    // Each GLOB metacharacter is wrapped in a one-character class, so '*' becomes "[*]".
    auto literal = [&](char ch) {
        if (ch == '*' || ch == '?' || ch == '[') {
            out += '[';
            out += ch;
            out += ']';
        } else {
            out += ch;
        }
    };
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char ch = pattern[i];
        // With backslash escaping, the next character is taken literally; a trailing backslash
        // with nothing after it stays a literal backslash. For example, "a_b%" becomes "a?b*" and
        // "50\%" becomes "50%".
        if (escape == expr::LikeEscape::backslash && ch == '\\' && i + 1 < pattern.size()) {
            literal(pattern[++i]);
        } else if (ch == '%') {
            out += '*';
        } else if (ch == '_') {
            out += '?';
        } else {
            literal(ch);
        }
    }
    return out;
}

Result<> sqlite_glob(Compiler& c, Cond::Like& test, bool negate) {
    Value* pattern = test.pattern.as<expr::Expr::Value>();
    // The pattern is translated here, while compiling, so only a bound text value can be used; a
    // column or raw SQL pattern is rejected.
    if (pattern == nullptr || pattern->kind() != Kind::text) {
        return std::unexpected(compile_error("a case-sensitive `like` on SQLite needs a text pattern, not a column or SQL"));
    }
    if (auto written = expr(c, test.subject); !written) return written;
    c.sql += negate ? " not glob " : " glob ";
    const auto& text = std::get<static_cast<std::size_t>(Kind::text)>(pattern->payload());
    // A text value with no payload is bound as a text NULL instead of being translated.
    if (!text) return bind(c, Value::text_null());
    return bind(c, Value(glob_pattern(text->view(), test.escape)));
}

}  // namespace

Result<> condition(Compiler& c, Cond& cond, Nesting nesting) {
    // Each case number must match the position of its alternative in Cond's kind, because std::get
    // throws on a mismatch. Only the list, JSON-contains, raw and Typed cases receive the caller's
    // nesting.
    switch (cond.kind.index()) {
    case 0: return members(c, std::get<Cond::All>(cond.kind).members, Nesting::all, nesting);
    case 1: return members(c, std::get<Cond::Any>(cond.kind).members, Nesting::any, nesting);
    case 2: return negated(c, *std::get<Cond::Not>(cond.kind).member);
    case 3: return compare(c, std::get<Cond::Compare>(cond.kind));
    case 4: return in(c, std::get<Cond::In>(cond.kind), false);
    case 5: return null_test(c, std::get<Cond::Null>(cond.kind).expr, false);
    case 6: return distinct(c, std::get<Cond::Distinct>(cond.kind), false);
    case 7: return between(c, std::get<Cond::Between>(cond.kind), false);
    case 8: return like(c, std::get<Cond::Like>(cond.kind), false);
    case 9: return exists(c, std::get<Cond::Exists>(cond.kind), false);
    case 10: {
        auto& contains = std::get<Cond::JsonContains>(cond.kind);
        // On SQLite, json_contains can expand into an and-chain, so it needs the nesting to decide
        // on parentheses.
        return json_contains(c, contains.expr, contains.value, nesting);
    }
    case 11: return json_has_key(c, std::get<Cond::JsonHasKey>(cond.kind).expr);
    case 12: return search(c, std::get<Cond::Search>(cond.kind).search, false);
    case 13: {
        expr::Expr& e = std::get<Cond::Expr>(cond.kind).expr;
        // A raw SQL expression used as a condition is parenthesised unless it is at the top,
        // because its text may contain its own and/or.
        const bool parenthesised = e.as<expr::Raw>() != nullptr && nesting != Nesting::top;
        if (parenthesised) c.sql += '(';
        if (auto written = expr(c, e); !written) return written;
        if (parenthesised) c.sql += ')';
        return {};
    }
    // Typed wraps another condition and compiles to that member under the same nesting.
    default: return condition(c, *std::get<Cond::Typed>(cond.kind).member, nesting);
    }
}

Result<> negated(Compiler& c, Cond& cond) {
    // These kinds have a built-in negated form: not in, is not null, is not distinct from, not
    // between, not like and not exists. Typed is unwrapped and negated.
    switch (cond.kind.index()) {
    case 4: return in(c, std::get<Cond::In>(cond.kind), true);
    case 5: return null_test(c, std::get<Cond::Null>(cond.kind).expr, true);
    case 6: return distinct(c, std::get<Cond::Distinct>(cond.kind), true);
    case 7: return between(c, std::get<Cond::Between>(cond.kind), true);
    case 8: return like(c, std::get<Cond::Like>(cond.kind), true);
    case 9: return exists(c, std::get<Cond::Exists>(cond.kind), true);
    case 14: return negated(c, *std::get<Cond::Typed>(cond.kind).member);
    default: {
        // Every other kind is wrapped as "not (...)". The inner condition is written at top
        // nesting because these parentheses already enclose it.
        c.sql += "not (";
        if (auto written = condition(c, cond, Nesting::top); !written) return written;
        c.sql += ')';
        return {};
    }
    }
}

Result<> null_test(Compiler& c, expr::Expr& e, bool negate) {
    // On MySQL and MariaDB a JSON path goes to json_null_test. That test counts both a missing key
    // and a JSON null as null.
    if (is_mysql_family(c.dialect)) {
        if (auto* path = e.as<expr::Expr::Json>()) return json_null_test(c, *path, negate);
    }
    if (auto written = expr(c, e); !written) return written;
    c.sql += negate ? " is not null" : " is null";
    return {};
}

Result<> like(Compiler& c, Cond::Like& test, bool negate) {
    const bool sensitive = test.letter_case == expr::LikeCase::sensitive;
    const std::string_view n = negate ? " not" : "";
    switch (c.dialect) {
    case Dialect::postgresql: {
        // On PostgreSQL the subject is cast to text so that like works on non-text columns. An
        // expression that is not a bare column is parenthesised first, as in "(expr)::text", so
        // the cast covers all of it.
        const bool plain = test.subject.column() != nullptr;
        if (!plain) c.sql += '(';
        if (auto written = expr(c, test.subject); !written) return written;
        c.sql += plain ? "::text" : ")::text";
        c.sql += n;
        c.sql += sensitive ? " like " : " ilike ";
        return expr(c, test.pattern);
    }
    case Dialect::mysql:
    case Dialect::mariadb: {
        const bool json = test.subject.as<expr::Expr::Json>() != nullptr;
        if (auto written = expr(c, test.subject); !written) return written;
        // A case-insensitive match on a JSON extract gets an explicit case-insensitive collation.
        // A case-sensitive match puts the binary utf8mb4_bin collation on the pattern instead.
        if (!sensitive && json) c.sql += " collate utf8mb4_unicode_ci";
        c.sql += n;
        c.sql += " like ";
        if (auto written = expr(c, test.pattern); !written) return written;
        if (sensitive) c.sql += " collate utf8mb4_bin";
        return {};
    }
    case Dialect::sqlite: break;
    }
    // SQLite's LIKE ignores ASCII case, so a case-sensitive test goes through GLOB instead.
    if (sensitive) return sqlite_glob(c, test, negate);
    if (auto written = expr(c, test.subject); !written) return written;
    c.sql += n;
    c.sql += " like ";
    if (auto written = expr(c, test.pattern); !written) return written;
    // SQLite's LIKE has no default escape character, so backslash escaping has to be declared
    // explicitly.
    if (test.escape == expr::LikeEscape::backslash) c.sql += " escape '\\'";
    return {};
}

// When rank is true, PostgreSQL writes a ts_rank score for use as a value; when false it writes a
// boolean match. MySQL writes the same "match ... against" expression either way. The column check
// comes before the dialect check.
Result<> search(Compiler& c, expr::Search& s, bool rank) {
    using expr::SearchMode;
    if (s.columns.empty()) return std::unexpected(compile_error("`db::search` needs at least one column"));
    if (c.dialect == Dialect::sqlite) {
        return std::unexpected(compile_error("full-text search runs only on PostgreSQL and MySQL, not SQLite"));
    }
    if (is_mysql_family(c.dialect)) {
        // Mode support depends on the dialect: phrase and websearch run only on PostgreSQL,
        // boolean and expanded only on MySQL and MariaDB, and natural runs on both.
        if (s.mode == SearchMode::phrase || s.mode == SearchMode::websearch) {
            return std::unexpected(compile_error(std::string(s.mode == SearchMode::phrase ? "`phrase`" : "`websearch`") +
                                                 " full-text search runs only on PostgreSQL"));
        }
        c.sql += "match (";
        for (std::size_t i = 0; i < s.columns.size(); ++i) {
            if (i != 0) c.sql += ", ";
            if (auto written = expr(c, s.columns[i]); !written) return written;
        }
        c.sql += ") against (";
        // The terms are moved into the bound value, so s.terms is consumed.
        if (auto written = bind(c, Value(std::move(s.terms))); !written) return written;
        c.sql += s.mode == SearchMode::natural ? " in natural language mode"
                 : s.mode == SearchMode::boolean ? " in boolean mode"
                                                 : " in natural language mode with query expansion";
        c.sql += ')';
        return {};
    }
    if (s.mode == SearchMode::boolean || s.mode == SearchMode::expanded) {
        return std::unexpected(compile_error(std::string(s.mode == SearchMode::boolean ? "`boolean`" : "`expanded`") +
                                             " full-text search runs only on MySQL"));
    }
    // The language is spliced into the SQL as a quoted literal rather than bound, so it must be a
    // plain identifier. It defaults to english.
    auto language = plain_identifier(s.language ? std::string_view(*s.language) : std::string_view("english"));
    if (!language) return std::unexpected(std::move(language).error());
    c.sql += rank ? "ts_rank(" : "(";
    for (std::size_t i = 0; i < s.columns.size(); ++i) {
        // The vectors of all columns are joined with ||. coalesce(..., '') stops a NULL column
        // from making the whole vector NULL. For example, title and body give
        // "(to_tsvector('english', coalesce(title, '')) || to_tsvector('english', coalesce(body,
        // ''))) @@ plainto_tsquery('english', <terms>)".
        if (i != 0) c.sql += " || ";
        c.sql += "to_tsvector('";
        c.sql += *language;
        c.sql += "', coalesce(";
        if (auto written = expr(c, s.columns[i]); !written) return written;
        c.sql += ", ''))";
    }
    // For a rank, the vector and the query become ts_rank's two arguments, closed by the extra ')'
    // below. For a match, the opening '(' is closed before @@.
    c.sql += rank ? ", " : ") @@ ";
    c.sql += s.mode == SearchMode::natural ? "plainto_tsquery" : s.mode == SearchMode::phrase ? "phraseto_tsquery"
                                                                                            : "websearch_to_tsquery";
    c.sql += "('";
    c.sql += *language;
    c.sql += "', ";
    if (auto written = bind(c, Value(std::move(s.terms))); !written) return written;
    c.sql += ')';
    if (rank) c.sql += ')';
    return {};
}

}  // namespace halvern::db::builder::compile
