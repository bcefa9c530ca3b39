#pragma once

#include <halvern/db/builder/expr.hpp>

#include <string_view>
#include <utility>
#include <vector>

namespace halvern::db::builder {

/// One inserted row or one list of update assignments: parsed columns (`Target`) with their
/// values, in the order their columns were first set; no two entries have equal columns.
class Values {
public:
    struct Entry {
        expr::Target key;
        expr::Expr value;
    };

    Values() = default;

    /// Replaces the value of an equal key in its place, else appends the entry.
    void insert(expr::Target key, expr::Expr value);
    /// Sets the column text's entry to `value`, which is a value even when it is text (pass
    /// `col(..)` for a column).
    Values set(std::string_view column, expr::Expr value) &&;
    /// The value stored for the column text, if any; texts compare exactly.
    const expr::Expr* get(std::string_view column) const;

    const std::vector<Entry>& entries() const noexcept { return entries_; }
    std::vector<Entry>& entries() noexcept { return entries_; }
    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }

private:
    std::vector<Entry> entries_;
};

}  // namespace halvern::db::builder
