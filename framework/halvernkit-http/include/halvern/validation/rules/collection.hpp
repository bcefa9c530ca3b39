#pragma once

#include <halvern/validation/decoded.hpp>
#include <halvern/validation/field_value.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The validation rules that look at a field as a collection. A field is seen as its input value
// (when the request has one) and its typed value, the `FieldValue` the run hands every rule; a
// typed list or record is compared through its input form.
namespace halvern::validation::rules {

/// A failed rule: its message key (a key of the default message table), the parameters its text
/// names, and whether the text is plain (always its one default text).
struct Failure {
    std::string_view key;
    std::vector<std::pair<std::string, std::string>> parameters;
    bool plain = false;

    friend bool operator==(const Failure&, const Failure&) = default;
};
/// None for a pass.
using Outcome = std::optional<Failure>;

/// The field under validation: its input value, or nullptr without one, and its typed value.
struct Field {
    const decoded::Decoded* input = nullptr;
    const FieldValue& typed;
};

/// An input list; an input map keyed "0", "1", … in order; without input, a typed list.
[[nodiscard]] Outcome list(const Field& field);
/// At least `min` items in the typed value ("array", plain, for no collection).
[[nodiscard]] Outcome min_items(const Field& field, std::size_t min);
/// At most `max` items in the input value, else the typed value ("array", plain, for no collection).
[[nodiscard]] Outcome max_items(const Field& field, std::size_t max);
/// Only keys of `allowed`; a value without keys fails with nothing unexpected.
[[nodiscard]] Outcome allowed_keys(const Field& field, std::span<const std::string> allowed);
/// Every key of `required`; a value without keys fails.
[[nodiscard]] Outcome required_keys(const Field& field, std::span<const std::string> required);
/// The typed value is a collection holding every value of `values`.
[[nodiscard]] Outcome contains(const Field& field, std::span<const decoded::Decoded> values);
/// No collection, or one holding none of `values`.
[[nodiscard]] Outcome doesnt_contain(const Field& field, std::span<const decoded::Decoded> values);
/// No two items (of a list) or values (of a map) equal ("array", plain, for no collection).
[[nodiscard]] Outcome distinct(const Field& field);

}  // namespace halvern::validation::rules
