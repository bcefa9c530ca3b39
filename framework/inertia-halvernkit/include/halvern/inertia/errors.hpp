#pragma once

#include <halvern/inertia/ordered.hpp>
#include <halvern/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Validation errors by error bag, as pages receive them in their "errors" prop.
namespace halvern::inertia::errors {

/// One bag's errors: field name to its messages, in insertion order.
struct ValidationErrors {
    Ordered<std::vector<std::string>> fields;

    /// Reads an object of fields, each an array of strings; none for any other shape.
    [[nodiscard]] static std::optional<ValidationErrors> from_value(const json::Value& value);
    [[nodiscard]] json::Value to_json() const;
    /// Each field's messages with `all`, else its first message ("" for none).
    [[nodiscard]] json::Value to_value(bool all) const;
    friend bool operator==(const ValidationErrors&, const ValidationErrors&) = default;
};

/// Bag name to its errors, in insertion order.
struct ErrorBags {
    Ordered<ValidationErrors> bags;

    /// Reads an object of bags; none for any other shape.
    [[nodiscard]] static std::optional<ErrorBags> from_value(const json::Value& value);
    /// As `from_value`, with anything unreadable read as no bags.
    [[nodiscard]] static ErrorBags read_or_empty(const std::optional<json::Value>& value);
    [[nodiscard]] json::Value to_json() const;
    /// Empty when no bag holds a field.
    [[nodiscard]] bool is_empty() const noexcept;
    /// Appends `errors`' messages to the bag `name`'s fields, making what is missing.
    void merge_bag(const std::string& name, const ValidationErrors& errors);
    void merge(const ErrorBags& other);
    /// The "errors" prop: the "default" bag (under `error_bag` when one is named), else every bag
    /// by name.
    [[nodiscard]] json::Value to_prop(std::optional<std::string_view> error_bag, bool all) const;
    friend bool operator==(const ErrorBags&, const ErrorBags&) = default;
};

}  // namespace halvern::inertia::errors
