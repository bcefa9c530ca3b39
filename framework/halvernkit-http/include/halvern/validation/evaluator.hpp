#pragma once

#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>
#include <halvern/validation/rules/rule.hpp>

#include <string>
#include <vector>

namespace halvern::validation {

class FieldContext;

/// Checks one rule against the field of `context`: its failure messages rendered for the field
/// (none when it passes), or the error that ends the run. The rule's custom text overrides the
/// messages while it is checked.
[[nodiscard]] task::Task<Result<std::vector<std::string>>> evaluate(const rules::Rule& rule, FieldContext& context);
/// Whether `evaluate` must wait for `rule`: rule objects and the password rules do; the others
/// are checked at once with `evaluate_now`.
[[nodiscard]] bool waits(const rules::Rule& rule) noexcept;
[[nodiscard]] Result<std::vector<std::string>> evaluate_now(const rules::Rule& rule, FieldContext& context);

}  // namespace halvern::validation
