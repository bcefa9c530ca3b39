#pragma once

#include <halvern/db/builder/expr.hpp>
#include <halvern/db/builder/values.hpp>
#include <halvern/error/error.hpp>

#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvern::model::query {

/// The model part of a model query: the column values a create through the query sets, or, for a
/// query that only reads, the names that explain why it can't create.
class ModelScope {
public:
    struct Entry {
        std::string column;
        db::builder::expr::Expr value;
    };
    /// What only reads and what can create instead, for the refusal's message.
    struct ReadOnly {
        std::string reader;
        std::string creator;
    };

    /// A writable scope with no values.
    ModelScope() = default;
    static ModelScope read_only(std::string reader, std::string creator) {
        ModelScope scope;
        scope.kind_ = ReadOnly{std::move(reader), std::move(creator)};
        return scope;
    }

    bool is_read_only() const noexcept { return kind_.index() == 1; }
    /// Sets the column's value: an existing entry keeps its place. Ignored by a read-only scope.
    void set(std::string_view column, db::builder::expr::Expr value);
    bool contains(std::string_view column) const noexcept { return get(column) != nullptr; }
    /// Sets every entry of `other`, in its order.
    void extend(const ModelScope& other);
    /// The column's value; nullptr when unset or read-only.
    const db::builder::expr::Expr* get(std::string_view column) const noexcept;
    /// The entries as a column-value map, in order; empty for a read-only scope.
    db::builder::Values to_values() const;
    /// The entries, or "`{reader}` only reads, so it can't create; create through `{creator}`".
    Result<std::span<const Entry>> writable_values(std::source_location location = std::source_location::current()) const;

private:
    std::variant<std::vector<Entry>, ReadOnly> kind_;
};

}  // namespace halvern::model::query
