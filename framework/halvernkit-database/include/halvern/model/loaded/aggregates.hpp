#pragma once

#include <halvern/db/neutral/value.hpp>
#include <halvern/model/aggregate/kind.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::model::loaded {

/// A column aggregate loaded onto one model's relation.
struct LoadedAggregate {
    std::string column;
    aggregate::AggregateKind kind;
    db::neutral::value::Value value;
};

/// What the aggregate loaders stored on one relation of one model: each part absent until its
/// own loader stores it.
struct AggregateState {
    std::optional<std::int64_t> count;
    std::optional<bool> exists;
    /// In loading order; one entry per (kind, column).
    std::vector<LoadedAggregate> aggregates;

    /// The entry of (kind, column), or nullptr.
    const LoadedAggregate* find(aggregate::AggregateKind kind, std::string_view column) const noexcept {
        for (const auto& entry : aggregates) {
            if (entry.kind == kind && entry.column == column) return &entry;
        }
        return nullptr;
    }
    /// Replaces the value of (kind, column) in place, else appends an entry with an owned copy of
    /// the column name.
    void store(aggregate::AggregateKind kind, std::string_view column, db::neutral::value::Value value) {
        for (auto& entry : aggregates) {
            if (entry.kind == kind && entry.column == column) {
                entry.value = std::move(value).into_owned();
                return;
            }
        }
        aggregates.push_back(LoadedAggregate{std::string(column), kind, std::move(value).into_owned()});
    }
};

}  // namespace halvern::model::loaded
