#pragma once

#include <halvern/validation/messages.hpp>
#include <halvern/validation/rules/rule.hpp>

#include <optional>

namespace halvern::validation {
class FieldContext;
}

// The rules that decide whether a field must, may or must not be there, alone or beside others.
namespace halvern::validation::checks {

using Outcome = std::optional<messages::RuleMessage>;

/// Whether the field holds a value that isn't null, blank text or an empty collection.
[[nodiscard]] bool is_filled(const FieldContext& context);

/// `required`, `filled`, `present`, `missing`, `prohibited`, `accepted` and `declined`.
[[nodiscard]] Outcome check_presence(const FieldContext& context, rules::RuleKind kind);
/// `required_with` and its relatives, `present_with`, `missing_with` and theirs, and `prohibits`:
/// against the fields named.
[[nodiscard]] Outcome check_beside(const FieldContext& context, rules::RuleKind kind,
                                   const rules::parameters::Texts& others);
/// `required_if_accepted` and its relatives: against the other field's acceptance.
[[nodiscard]] Outcome check_if_accepted(const FieldContext& context, rules::RuleKind kind,
                                        const rules::parameters::Other& other);
/// `required_if` and the other kinds that compare another field with a value.
[[nodiscard]] Outcome check_if_value(const FieldContext& context, rules::RuleKind kind,
                                     const rules::parameters::OtherValue& other);

}  // namespace halvern::validation::checks
