/*
 * Stores column-target and expression pairs in insertion order. insert replaces the value of an
 * equal key in place and keeps its position, else appends. set and get parse column text first, so
 * "t.a" matches "t.a" but not "a".
 */
#include <halvern/db/builder/values.hpp>

namespace halvern::db::builder {

void Values::insert(expr::Target key, expr::Expr value) {
    for (Entry& entry : entries_) {
        if (entry.key == key) {
            entry.value = std::move(value);
            return;
        }
    }
    entries_.push_back(Entry{std::move(key), std::move(value)});
}

Values Values::set(std::string_view column, expr::Expr value) && {
    insert(expr::parse_column(column), std::move(value));
    return std::move(*this);
}

const expr::Expr* Values::get(std::string_view column) const {
    expr::Target key = expr::parse_column(column);
    for (const Entry& entry : entries_) {
        if (entry.key == key) return &entry.value;
    }
    return nullptr;
}

}  // namespace halvern::db::builder
