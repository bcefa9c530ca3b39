/*
 * Holds the column values a model scope pins, or marks the scope read-only and names what reads
 * and what creates. Pinned values form an ordered list of column and expression pairs. Setting a
 * column replaces its value in place or appends it, so order follows first insertion and each
 * column appears once. On a read-only scope, setting and extending do nothing, lookups and value
 * lists come back empty, and only writable_values turns the state into an internal error naming
 * the reader and the creator.
 */
#include <halvern/model/query/scope.hpp>

#include <fmt/format.h>

namespace halvern::model::query {

void ModelScope::set(std::string_view column, db::builder::expr::Expr value) {
    auto* entries = std::get_if<0>(&kind_);
    if (entries == nullptr) return;
    for (Entry& entry : *entries) {
        if (entry.column == column) {
            entry.value = std::move(value);
            return;
        }
    }
    entries->push_back(Entry{std::string(column), std::move(value)});
}

void ModelScope::extend(const ModelScope& other) {
    const auto* entries = std::get_if<0>(&other.kind_);
    if (entries == nullptr) return;
    // Each column goes through set, so where both scopes pin a column, `other`'s value replaces
    // this one's.
    for (const Entry& entry : *entries) set(entry.column, entry.value);
}

const db::builder::expr::Expr* ModelScope::get(std::string_view column) const noexcept {
    const auto* entries = std::get_if<0>(&kind_);
    if (entries == nullptr) return nullptr;
    for (const Entry& entry : *entries) {
        if (entry.column == column) return &entry.value;
    }
    return nullptr;
}

db::builder::Values ModelScope::to_values() const {
    db::builder::Values values;
    if (const auto* entries = std::get_if<0>(&kind_)) {
        // Values is taken by value, so each set consumes the builder and hands back the extended
        // one.
        for (const Entry& entry : *entries) values = std::move(values).set(entry.column, entry.value);
    }
    return values;
}

Result<std::span<const ModelScope::Entry>> ModelScope::writable_values(std::source_location location) const {
    if (const auto* read_only = std::get_if<1>(&kind_)) {
        return std::unexpected(error::Error::internal(
            fmt::format("`{}` only reads, so it can't create; create through `{}`", read_only->reader, read_only->creator),
            location));
    }
    // Only the entry list remains here, so this std::get can't throw.
    return std::span<const Entry>(std::get<0>(kind_));
}

}  // namespace halvern::model::query
