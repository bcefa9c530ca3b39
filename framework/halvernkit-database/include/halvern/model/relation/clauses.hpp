#pragma once

#include <halvern/db/builder.hpp>
#include <halvern/db/builder/expr.hpp>
#include <halvern/db/neutral/value.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The clauses relation loaders add to a related model's query: the per-parent ranking of a
// limited load, the correlation of a subquery with its outer row, the grouping of an aggregate
// load, the one-of-many narrowing and the key chunks. Each takes the builder and returns it.
namespace halvern::model::relation::clauses {

namespace expr = db::builder::expr;
using db::builder::Builder;

/// Parent keys bound per statement.
inline constexpr std::size_t kChunkSize = 1000;

/// The aliases the loaders select under; application columns must not use them.
inline constexpr std::string_view kThroughKey = "halvern_through_key";
inline constexpr std::string_view kRow = "halvern_row";
inline constexpr std::string_view kRanked = "halvern_ranked";
inline constexpr std::string_view kAggregate = "halvern_aggregate";
inline constexpr std::string_view kThrough = "halvern_through";

/// The column `column` of `table` ("posts.user_id").
expr::Expr column(std::string_view table, std::string_view column);

/// `key IN (values)`, each value bound.
expr::Condition key_in(expr::Expr key, std::span<const db::neutral::value::Value> values);

/// The query with its limit and offset applied per parent key instead of to the whole result:
/// each row is numbered within its `partition` key in the query's order (else `fallback`), the
/// numbered query is read as a subquery and only the numbers after the offset and up to offset
/// plus limit are kept, in number order. The last number kept is clamped to the largest signed
/// 64-bit value, the largest a database binds. A query without limit and offset is returned as
/// it is.
Builder rank_per_parent(Builder query, const expr::Expr& partition, expr::Order fallback);

/// The query correlated with the outer query's row: `related_key = parent_key`. When the query
/// reads the parent's own table, it reads it under a fresh reserved alias instead, and every
/// reference to the table (in the query and in `related_key`) is moved to that alias.
Builder correlate(Builder query, std::string_view parent_table, expr::Expr related_key, expr::Expr parent_key);

/// The query reduced to one row per related key: the key as `halvern_through_key`, then
/// `aggregate`; grouped by the key, without ordering, limit or offset.
Builder group_by_key(Builder query, const expr::Expr& related_key, expr::Selection aggregate);

/// A has-one narrowed to one of many rows: the first by `column` in `direction`.
struct OfMany {
    std::string_view column;
    expr::Direction direction = expr::Direction::desc;
};

/// The condition that keeps, per value of `related_key` (a column of `table`), only the row of
/// `table` that comes first when ordered by `of_many` (rows whose column is NULL never come
/// first), ties broken by the key column `key` in the same direction. `inner` is a query on
/// `table` with the relation's own clauses; it is read under a fresh reserved alias.
expr::Condition of_many_condition(const OfMany& of_many, std::string_view table, std::string_view key,
                                  const expr::Expr& related_key, Builder inner);

/// The qualifier list a table text gives its columns: "main.posts" is two parts.
std::vector<std::string> qualifiers_of(std::string_view table);

/// The keys split in order into chunks of at most `kChunkSize`.
template <class K>
std::vector<std::span<const K>> chunks(const std::vector<K>& keys) {
    std::vector<std::span<const K>> out;
    for (std::size_t start = 0; start < keys.size(); start += kChunkSize) {
        out.emplace_back(keys.data() + start, std::min(kChunkSize, keys.size() - start));
    }
    return out;
}

}  // namespace halvern::model::relation::clauses
