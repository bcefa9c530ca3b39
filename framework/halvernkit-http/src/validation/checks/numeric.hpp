#pragma once

#include "validation/checks/presence.hpp"

#include <halvern/validation/rules/rule.hpp>

// The rules that read the field as a number: its limits, its divisor, its order beside another
// field and its decimal places.
namespace halvern::validation::checks {

/// `min_value` and `max_value`.
[[nodiscard]] Outcome check_limit(const FieldContext& context, rules::RuleKind kind, const rules::parameters::Limit& limit);
[[nodiscard]] Outcome check_between(const FieldContext& context, const rules::parameters::LimitRange& range);
[[nodiscard]] Outcome check_multiple_of(const FieldContext& context, const rules::parameters::Limit& divisor);
/// `gt`, `gte`, `lt` and `lte` against another field.
[[nodiscard]] Outcome check_order(const FieldContext& context, rules::RuleKind kind, const rules::parameters::Other& other);
/// `decimal` (exactly `places` decimal places) and, with a range, `decimal_between`.
[[nodiscard]] Outcome check_decimal(const FieldContext& context, const rules::parameters::CountRange& places,
                                    bool ranged);

}  // namespace halvern::validation::checks
