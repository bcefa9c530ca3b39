#pragma once

#include <halvern/db/builder/values.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::db::builder::model {

/// A model's created-at and updated-at columns, which its builder's writes fill with the
/// application clock's time when the caller doesn't set them. Both absent for a table's builder,
/// whose writes get nothing added.
///
/// A write sets a column when one of its entries is that plain column, bare or qualified by the
/// model's table (`updated_at`, `posts.updated_at`; `main.posts.updated_at` for the table
/// `main.posts`): every such entry writes the same column, so adding another would write it twice
/// and lose the caller's value.
struct Timestamps {
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;

    /// Sets each timestamp column a row doesn't set to now, read once for all rows and columns,
    /// appended to the row (`created_at` before `updated_at`). A value the caller set, NULL
    /// included, stays.
    void touch_insert(std::vector<Values>& rows, std::optional<std::string_view> table = std::nullopt) const;
    /// Sets the updated-at column to now when the assignments don't; never touches created-at.
    void touch_update(Values& assignments, std::optional<std::string_view> table = std::nullopt) const;
    /// Makes a conflicting row's updated-at take the inserted row's (`excluded(updated_at)`) when
    /// the update assignments don't set it; a conflicting row keeps its created-at.
    void touch_upsert(Values& update, std::optional<std::string_view> table = std::nullopt) const;
};

/// Whether an entry of `values` is the plain column `column`, bare or qualified by `table` (its
/// name alone, or its schema and name).
bool sets_column(const Values& values, std::string_view column, std::optional<std::string_view> table);

}  // namespace halvern::db::builder::model
