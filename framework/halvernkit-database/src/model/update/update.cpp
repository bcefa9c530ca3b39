/*
 * Supports model updates with the current time as a timestamp cut to the connection's precision, a
 * test of whether a select carries only plain filters, and a rewrite that limits a query to the
 * keys another query selects. keys_of and restrict_to_keys work as a pair: the first turns a query
 * into a nested key list, and the second swaps a query's select for a bare table filtered by that
 * list.
 */
#include <halvern/model/update.hpp>

#include <halvern/config/database.hpp>
#include <halvern/db/neutral/temporal.hpp>
#include <halvern/now.hpp>

#include <chrono>

namespace halvern::model::update::detail {

// Floors to whole seconds, so an instant before the epoch still gets a nanosecond part in [0,
// 999999999]. The remainder becomes the nanosecond field before truncation to the connection's
// time precision.
db::neutral::Timestamp now_for(const db::AnyConnection& connection) {
    auto instant = std::chrono::time_point_cast<std::chrono::nanoseconds>(halvern::now().get_sys_time());
    auto seconds = std::chrono::floor<std::chrono::seconds>(instant);
    db::neutral::Timestamp now{seconds.time_since_epoch().count(), static_cast<std::uint32_t>((instant - seconds).count())};
    return db::neutral::temporal::truncate_timestamp(now, connection.options().time_precision);
}

// Any join, ordering, limit, offset, or subquery inside a filter condition makes the select
// non-simple.
bool is_simple(const db::Select& select) noexcept {
    if (!select.joins.empty() || !select.order_by.empty() || select.limit || select.offset) return false;
    for (const auto& condition : select.filter) {
        if (condition.has_subquery()) return false;
    }
    return true;
}

// Produces `select halvern_key from (select table.key_column as halvern_key from <query>) as
// halvern_keys`, starting from a cast copy of `query` so the original is left as it was.
db::builder::Builder keys_of(const db::builder::Builder& query, std::string_view table, std::string_view key_column) {
    db::builder::Builder inner = query.cast();
    std::vector<db::builder::expr::Selection> key;
    key.push_back(db::builder::expr::qualified_col(table, key_column).alias("halvern_key"));
    inner = std::move(inner).select(std::move(key));
    return inner.from_subquery("halvern_keys").select("halvern_key");
}

// Replaces the whole select with a bare one over `table`, so earlier joins, filters and ordering
// are gone. It then filters by `table.key_column IN keys`.
void restrict_to_keys(db::builder::Builder& query, std::string_view table, std::string_view key_column,
                      db::builder::Builder keys) {
    query.query() = db::Select(db::builder::expr::Source::table(table));
    query = std::move(query).filter(db::builder::expr::Condition(db::builder::expr::Condition::In{
        db::builder::expr::qualified_col(table, key_column),
        db::builder::expr::InList{db::builder::expr::SharedSelect(std::move(keys.query()))}}));
}

}  // namespace halvern::model::update::detail
