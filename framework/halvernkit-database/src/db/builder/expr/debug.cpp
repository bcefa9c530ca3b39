// Derived-style debug renderings of the tree: type names, kinds and fields as the types name them.
#include <halvern/db/builder/expr.hpp>
#include <halvern/db/select.hpp>

#include <halvern/overloaded.hpp>

#include "db/debug_text.hpp"

#include <charconv>

namespace halvern::db::builder::expr {

namespace {

using debug_text::string;

// Declared ahead because expressions, conditions, selects and sources render one another
// recursively.
void render(std::string& out, const Expr& e);
void render(std::string& out, const Condition& c);
void render(std::string& out, const Select& s);
void render(std::string& out, const Source& s);

// Writes the items as "[a, b, c]", each through `each`; an empty vector gives "[]".
template <class T, class F>
void list(std::string& out, const std::vector<T>& items, F each) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) out += ", ";
        each(items[i]);
    }
    out += ']';
}

// A star column shows its name as Star; any other column shows its name as Named(...).
void render(std::string& out, const ColumnRef& c) {
    out += "ColumnRef { qualifiers: ";
    list(out, c.qualifiers, [&](const std::string& q) { string(out, q); });
    out += ", name: ";
    if (c.is_star()) {
        out += "Star";
    } else {
        out += "Named(";
        string(out, *c.named());
        out += ')';
    }
    out += " }";
}

// A segment that is not a key is taken to be an index and printed as Index(n).
void render(std::string& out, const JsonPath& p) {
    out += "JsonPath { column: ";
    render(out, p.column);
    out += ", keys: ";
    list(out, p.keys, [&](const PathSegment& segment) {
        if (const std::string* key = segment.key()) {
            out += "Key(";
            string(out, *key);
        } else {
            out += "Index(" + std::to_string(*segment.index());
        }
        out += ')';
    });
    out += " }";
}

// Each part is written as Sql(...) or Value(...), followed by the empty_list flag.
void render(std::string& out, const Raw& raw) {
    out += "Raw { parts: ";
    list(out, raw.parts, [&](const RawPart& part) {
        if (const std::string* sql = part.sql()) {
            out += "Sql(";
            string(out, *sql);
        } else {
            out += "Value(" + part.value()->to_debug_string();
        }
        out += ')';
    });
    out += raw.empty_list ? ", empty_list: true }" : ", empty_list: false }";
}

// Each table is indexed by the enumerator's numeric value, so its order must follow the
// declaration order of the enum.
std::string_view name(CompareOp op) {
    static constexpr std::string_view kNames[] = {"Eq", "Ne", "Lt", "Le", "Gt", "Ge"};
    return kNames[static_cast<int>(op)];
}
std::string_view name(BinaryOp op) {
    static constexpr std::string_view kNames[] = {"Add", "Subtract", "Multiply", "Divide", "Remainder"};
    return kNames[static_cast<int>(op)];
}
std::string_view name(DatePart part) {
    static constexpr std::string_view kNames[] = {"Date", "Time", "Year", "Month", "Day"};
    return kNames[static_cast<int>(part)];
}
std::string_view name(AggregateFn fn) {
    static constexpr std::string_view kNames[] = {"Count", "CountDistinct", "Sum", "Avg", "Min", "Max"};
    return kNames[static_cast<int>(fn)];
}
// Two-valued enums are chosen by one comparison: every value other than the named one prints the
// other name.
std::string_view name(Direction direction) { return direction == Direction::asc ? "Asc" : "Desc"; }
std::string_view name(LikeEscape escape) { return escape == LikeEscape::driver ? "Driver" : "Backslash"; }
std::string_view name(LikeCase letter_case) { return letter_case == LikeCase::insensitive ? "Insensitive" : "Sensitive"; }
std::string_view name(SearchMode mode) {
    static constexpr std::string_view kNames[] = {"Natural", "Phrase", "Websearch", "Boolean", "Expanded"};
    return kNames[static_cast<int>(mode)];
}

// to_chars writes the shortest text that reads back to the same float. ".0" is added when that
// text has no '.', 'e', 'n' or 'i', so 3 prints as "3.0" while "1e+20", "nan" and "inf" stay as
// written.
void render_float(std::string& out, float value) {
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    out += text;
    if (text.find_first_of(".eni") == std::string_view::npos) out += ".0";
}

// The language is optional and goes through optional_string; the mode is written by its enum name.
void render(std::string& out, const Search& search) {
    out += "Search { columns: ";
    list(out, search.columns, [&](const Expr& e) { render(out, e); });
    out += ", terms: ";
    string(out, search.terms);
    out += ", language: ";
    debug_text::optional_string(out, search.language);
    out += ", mode: ";
    out += name(search.mode);
    out += " }";
}

// Shows the ordered expression, its direction and the nullable flag.
void render(std::string& out, const Order& order) {
    out += "Order { expr: ";
    render(out, order.expr);
    out += ", direction: ";
    out += name(order.direction);
    out += order.nullable ? ", nullable: true }" : ", nullable: false }";
}

// The alias is optional and rendered through optional_string.
void render(std::string& out, const Selection& item) {
    out += "Selection { expr: ";
    render(out, item.expr);
    out += ", alias: ";
    debug_text::optional_string(out, item.alias);
    out += " }";
}

// One arm per Expr kind. Boxed children are dereferenced, and comma operators chain several
// appends in one statement, evaluated left to right.
void render_kind(std::string& out, const Expr& e) {
    std::visit(Overloaded{
                   [&](const ColumnRef& c) { out += "Column(", render(out, c), out += ')'; },
                   [&](const JsonPath& p) { out += "Json(", render(out, p), out += ')'; },
                   [&](const Expr::Value& v) { out += "Value(" + v.to_debug_string() + ")"; },
                   [&](const Expr::Excluded& x) { out += "Excluded(", string(out, x.column), out += ')'; },
                   [&](const Expr::Binary& b) {
                       // Binary is written as left operand, operator name, then right operand, in
                       // that order.
                       out += "Binary(", render(out, *b.left), out += ", ", out += name(b.op), out += ", ";
                       render(out, *b.right), out += ')';
                   },
                   [&](const Expr::Function& f) {
                       out += "Function(", out += name(f.part), out += ", ", render(out, *f.operand), out += ')';
                   },
                   [&](const Expr::Aggregate& a) {
                       out += "Aggregate(", out += name(a.fn), out += ", ", render(out, *a.operand), out += ')';
                   },
                   [&](const Expr::Subquery& s) { out += "Subquery(", render(out, *s.query), out += ')'; },
                   [&](const Expr::Condition& c) { out += "Condition(", render(out, *c.condition), out += ')'; },
                   [&](const Expr::JsonLength& l) { out += "JsonLength(", render(out, *l.operand), out += ')'; },
                   [&](const Expr::Relevance& r) { out += "Relevance(", render(out, r.search), out += ')'; },
                   [&](const Expr::Null&) { out += "Null"; },
                   [&](const Expr::Vector& v) {
                       // Vector elements go through render_float, so whole numbers show as "1.0".
                       out += "Vector(", list(out, v.values, [&](float f) { render_float(out, f); }), out += ')';
                   },
                   [&](const Expr::CosineDistance& d) {
                       out += "CosineDistance(", render(out, *d.left), out += ", ", render(out, *d.right), out += ')';
                   },
                   [&](const Expr::Random&) { out += "Random"; },
                   [&](const Expr::Sequence& s) {
                       // Sequence lists its conditions in the order they are stored.
                       out += "Sequence(", list(out, s.conditions, [&](const Condition& c) { render(out, c); });
                       out += ')';
                   },
                   [&](const Expr::RowNumber& r) {
                       // RowNumber writes the partition list and then the order list, each in
                       // brackets.
                       out += "RowNumber(", list(out, r.partition, [&](const Expr& p) { render(out, p); });
                       out += ", ", list(out, r.order, [&](const Order& o) { render(out, o); }), out += ')';
                   },
                   [&](const Raw& raw) { out += "Raw(", render(out, raw), out += ')'; },
               },
               e.kind);
}

void render(std::string& out, const Expr& e) {
    out += "Expr(";
    render_kind(out, e);
    out += ')';
}

// The members helper writes All or Any with their member lists. The exprs helper writes the kinds
// that hold fixed expression fields, in the order the fields are passed.
void render_kind(std::string& out, const Condition& c) {
    auto members = [&](std::string_view kind, const std::vector<Condition>& items) {
        out += kind, out += '(', list(out, items, [&](const Condition& m) { render(out, m); }), out += ')';
    };
    auto exprs = [&](std::string_view kind, std::initializer_list<const Expr*> items) {
        out += kind;
        out += '(';
        bool first = true;
        for (const Expr* e : items) {
            if (!first) out += ", ";
            first = false;
            render(out, *e);
        }
        out += ')';
    };
    std::visit(Overloaded{
                   [&](const Condition::All& all) { members("All", all.members); },
                   [&](const Condition::Any& any) { members("Any", any.members); },
                   [&](const Condition::Not& n) { out += "Not(", render(out, *n.member), out += ')'; },
                   [&](const Condition::Compare& cmp) {
                       out += "Compare(", render(out, cmp.left), out += ", ", out += name(cmp.op), out += ", ";
                       render(out, cmp.right), out += ')';
                   },
                   [&](const Condition::In& in) {
                       out += "In(", render(out, in.expr), out += ", ";
                       // An In list holds either literal items or a shared subquery, and the
                       // subquery is rendered through its pointer.
                       if (const auto* items = std::get_if<std::vector<Expr>>(&in.list.kind)) {
                           out += "Items(", list(out, *items, [&](const Expr& e) { render(out, e); }), out += ')';
                       } else {
                           out += "Subquery(", render(out, *std::get<SharedSelect>(in.list.kind)), out += ')';
                       }
                       out += ')';
                   },
                   [&](const Condition::Null& n) { exprs("Null", {&n.expr}); },
                   [&](const Condition::Distinct& d) { exprs("Distinct", {&d.left, &d.right}); },
                   [&](const Condition::Between& b) { exprs("Between", {&b.expr, &b.low, &b.high}); },
                   [&](const Condition::Like& l) {
                       // Like writes subject, pattern, escape style and letter case, in that
                       // order.
                       out += "Like(", render(out, l.subject), out += ", ", render(out, l.pattern), out += ", ";
                       out += name(l.escape), out += ", ", out += name(l.letter_case), out += ')';
                   },
                   [&](const Condition::Exists& e) { out += "Exists(", render(out, *e.query), out += ')'; },
                   [&](const Condition::JsonContains& j) {
                       // The JSON value is written through its own to_debug_string, not as an
                       // Expr.
                       out += "JsonContains(", render(out, j.expr), out += ", " + j.value.to_debug_string() + ")";
                   },
                   [&](const Condition::JsonHasKey& j) { exprs("JsonHasKey", {&j.expr}); },
                   [&](const Condition::Search& s) { out += "Search(", render(out, s.search), out += ')'; },
                   [&](const Condition::Expr& e) { exprs("Expr", {&e.expr}); },
                   [&](const Condition::Typed& t) { out += "Typed(", render(out, *t.member), out += ", Tag)"; },
               },
               c.kind);
}

void render(std::string& out, const Condition& c) {
    out += "Condition(";
    render_kind(out, c);
    out += ')';
}

// Each source kind gets a struct-like form; a table's name uses the name's own debug text.
void render(std::string& out, const Source& source) {
    out += "Source(";
    std::visit(Overloaded{
                   [&](const Source::Table& t) {
                       out += "Table { name: " + t.name.to_debug_string() + ", alias: ";
                       debug_text::optional_string(out, t.alias);
                       out += " }";
                   },
                   [&](const Source::Subquery& s) {
                       out += "Subquery { query: ", render(out, *s.query), out += ", alias: ";
                       string(out, s.alias), out += " }";
                   },
                   [&](const Source::Union& u) {
                       // The all flag decides between UNION ALL and plain UNION.
                       out += u.all ? "Union { all: true, queries: " : "Union { all: false, queries: ";
                       list(out, u.queries, [&](const SharedSelect& q) { render(out, *q); });
                       out += " }";
                   },
                   [&](const Raw& raw) { out += "Raw(", render(out, raw), out += ')'; },
               },
               source.kind);
    out += ')';
}

// The ON condition, when present, follows the kind name directly in parentheses, for example
// "Left(Condition(...))".
void render(std::string& out, const Join& join) {
    static constexpr std::string_view kKinds[] = {"Inner", "Left", "Right", "Cross"};
    out += "Join { source: ";
    render(out, join.source);
    out += ", kind: ";
    out += kKinds[static_cast<int>(join.kind.type)];
    if (join.kind.on) out += '(', render(out, *join.kind.on), out += ')';
    out += " }";
}

// Every field is written in declaration order. limit and offset go through optional_number, and a
// lock shows as Some(Lock {...}) or None.
void render(std::string& out, const Select& s) {
    out += s.distinct ? "Select { distinct: true, columns: " : "Select { distinct: false, columns: ";
    list(out, s.columns, [&](const Selection& item) { render(out, item); });
    out += ", from: ", render(out, s.from);
    out += ", joins: ", list(out, s.joins, [&](const Join& j) { render(out, j); });
    out += ", filter: ", list(out, s.filter, [&](const Condition& c) { render(out, c); });
    out += ", group_by: ", list(out, s.group_by, [&](const Expr& e) { render(out, e); });
    out += ", having: ", list(out, s.having, [&](const Condition& c) { render(out, c); });
    out += ", order_by: ", list(out, s.order_by, [&](const Order& o) { render(out, o); });
    out += ", limit: ", debug_text::optional_number(out, s.limit);
    out += ", offset: ", debug_text::optional_number(out, s.offset);
    out += ", lock: ";
    if (s.lock) {
        out += s.lock->strength == Lock::Strength::update ? "Some(Lock { strength: Update, wait: "
                                                          : "Some(Lock { strength: Share, wait: ";
        // The wait table is indexed by the enum value, like the name tables above.
        static constexpr std::string_view kWaits[] = {"Block", "Fail", "SkipLocked"};
        out += kWaits[static_cast<int>(s.lock->wait)];
        out += " })";
    } else {
        out += "None";
    }
    out += " }";
}

// Each public to_debug_string builds a fresh string through the matching render overload.
template <class T>
std::string rendered(const T& value) {
    std::string out;
    render(out, value);
    return out;
}

}  // namespace

std::string ColumnRef::to_debug_string() const { return rendered(*this); }
std::string JsonPath::to_debug_string() const { return rendered(*this); }
// A target is written as Column(...) or Json(...) with no outer wrapper. Anything that is not a
// column is read as a JSON path.
std::string Target::to_debug_string() const {
    std::string out;
    if (const ColumnRef* c = column()) {
        out += "Column(", render(out, *c);
    } else {
        out += "Json(", render(out, *json());
    }
    out += ')';
    return out;
}
std::string Raw::to_debug_string() const { return rendered(*this); }
std::string Expr::to_debug_string() const { return rendered(*this); }
std::string Condition::to_debug_string() const { return rendered(*this); }
std::string Selection::to_debug_string() const { return rendered(*this); }
std::string Order::to_debug_string() const { return rendered(*this); }
std::string Source::to_debug_string() const { return rendered(*this); }

}  // namespace halvern::db::builder::expr

// Select lives outside this namespace and reaches the unnamed-namespace helper through a qualified
// name, which works because it is in the same translation unit.
std::string halvern::db::Select::to_debug_string() const { return builder::expr::rendered(*this); }
