/*
 * Builds the SQL pieces that relation loading puts on top of the query builder: column references,
 * key IN lists, per-parent limits through row numbering, correlation of a related query to its
 * parent row, grouped aggregates per related key, and the one-of-many subquery. Where a subquery
 * reads the same table as the outer query, a requalifying walker renames that table to the
 * reserved alias, so outer references still name the outer table. Builders are taken by value,
 * changed through `query()` and returned.
 */
#include <halvern/model/relation/clauses.hpp>

#include <halvern/db/identifier.hpp>

#include <algorithm>
#include <limits>
#include <utility>

namespace halvern::model::relation::clauses {
namespace {

// The largest value a signed 64-bit bound parameter can hold; unsigned limits and offsets above it
// are clamped to it.
constexpr std::uint64_t kLargestBound = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::int64_t bounded(std::uint64_t value) { return static_cast<std::int64_t>(std::min(value, kLargestBound)); }

}  // namespace

// Splits a name at each dot: `main.users` gives {main, users} and `users` gives {users}. An empty
// name gives one empty part, and `a..b` gives {a, "", b}.
std::vector<std::string> qualifiers_of(std::string_view table) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t dot = table.find('.'); dot != std::string_view::npos; dot = table.find('.', start)) {
        out.emplace_back(table.substr(start, dot - start));
        start = dot + 1;
    }
    out.emplace_back(table.substr(start));
    return out;
}

expr::Expr column(std::string_view table, std::string_view column) { return expr::qualified_col(table, column); }

// Each value becomes its own bound expression, so n values give an IN list of n items; an empty
// span gives an empty list.
expr::Condition key_in(expr::Expr key, std::span<const db::neutral::value::Value> values) {
    std::vector<expr::Expr> items;
    items.reserve(values.size());
    for (const auto& value : values) items.emplace_back(value);
    return expr::Condition::In{std::move(key), expr::InList{std::move(items)}};
}

// Turns a query's limit and offset into limits per parent. Rows are numbered within each
// `partition`, the query becomes a subquery aliased kRanked, and the outer query keeps numbers in
// (offset, offset + limit]. The query's own ordering moves into the numbering window, and
// `fallback` orders it when it has none. A query with neither limit nor offset comes back
// untouched. Example: offset 2 and limit 3 keep rows numbered 3 to 5 of each parent.
Builder rank_per_parent(Builder query, const expr::Expr& partition, expr::Order fallback) {
    auto& select = query.query();
    if (!select.limit && !select.offset) return query;
    std::optional<std::uint64_t> limit = std::exchange(select.limit, std::nullopt);
    std::uint64_t offset = std::exchange(select.offset, std::nullopt).value_or(0);
    std::vector<expr::Order> order = std::exchange(select.order_by, {});
    if (order.empty()) order.push_back(std::move(fallback));
    select.columns.emplace_back(expr::row_number({partition}, std::move(order)), std::string(kRow));

    Builder ranked = query.from_subquery(std::string(kRanked));
    expr::Expr number = column(kRanked, kRow);
    // Numbers start at 1, so with no offset the bound `> 0` keeps every row.
    ranked = std::move(ranked).filter(expr::Expr(number).compare(expr::Expr(bounded(offset)), expr::CompareOp::gt));
    if (limit) {
        // offset + limit, saturating: past the largest signed value nothing more can be bound.
        std::uint64_t last = *limit > kLargestBound - std::min(offset, kLargestBound) ? kLargestBound : offset + *limit;
        ranked = std::move(ranked).filter(expr::Expr(number).compare(expr::Expr(bounded(last)), expr::CompareOp::le));
    }
    // Ordering by rank lists every parent's first row, then every second row, and so on; rows of
    // one parent keep the order of the original query.
    return std::move(ranked).order_by(expr::Order(std::move(number)));
}

// Ties the related query to the parent row with `related_key = parent_key`. When the related query
// reads the parent's table without an alias, that table and the related key are first renamed to
// the reserved alias, so `parent_key` still refers to the outer row.
Builder correlate(Builder query, std::string_view parent_table, expr::Expr related_key, expr::Expr parent_key) {
    auto& select = query.query();
    if (const auto* table = select.from.as<expr::Source::Table>();
        table != nullptr && !table->alias && table->name.display() == parent_table) {
        expr::Requalify walker{qualifiers_of(parent_table), db::identifier::reserved_alias()};
        expr::qualify_select(walker, select);
        expr::qualify_expr(walker, related_key);
        select.from = expr::Source::table(std::string(parent_table) + " as " + walker.to);
    }
    return std::move(query).filter(std::move(related_key).eq(std::move(parent_key)));
}

// Reshapes the query into `select related_key as kThroughKey, <aggregate> ... group by
// related_key`, giving one row per key. It drops the earlier columns, ordering, limit and offset.
Builder group_by_key(Builder query, const expr::Expr& related_key, expr::Selection aggregate) {
    auto& select = query.query();
    select.columns.clear();
    select.columns.emplace_back(related_key, std::string(kThroughKey));
    select.columns.push_back(std::move(aggregate));
    select.group_by = {related_key};
    select.order_by.clear();
    select.limit.reset();
    select.offset.reset();
    return query;
}

// Builds `table.key IN (subquery)`. The subquery reads the same table under the reserved alias,
// matches rows that share the outer row's related key, and keeps the single key that ranks first.
// When `of_many.column` differs from the key, rows are ranked by that column and rows where it is
// null are skipped; the key always breaks ties. Both orders use `of_many.direction`.
expr::Condition of_many_condition(const OfMany& of_many, std::string_view table, std::string_view key,
                                  const expr::Expr& related_key, Builder inner) {
    expr::Requalify walker{qualifiers_of(table), db::identifier::reserved_alias()};
    auto& select = inner.query();
    expr::qualify_select(walker, select);
    select.from = expr::Source::table(std::string(table) + " as " + walker.to);
    select.columns.clear();
    select.columns.emplace_back(column(walker.to, key));
    expr::Expr inner_key = related_key;
    expr::qualify_expr(walker, inner_key);
    // `inner_key` points at the aliased copy while `related_key` still names the outer table, so
    // this filter correlates the two.
    inner = std::move(inner).filter(std::move(inner_key).eq(related_key));
    if (of_many.column != key) {
        inner = std::move(inner).filter(column(walker.to, of_many.column).is_null().not_());
        inner = std::move(inner).order_by(expr::Order(column(walker.to, of_many.column), of_many.direction));
    }
    inner = std::move(inner).order_by(expr::Order(column(walker.to, key), of_many.direction)).limit(1);
    return expr::Condition::In{column(table, key), expr::InList{expr::SharedSelect(std::move(inner.query()))}};
}

}  // namespace halvern::model::relation::clauses
