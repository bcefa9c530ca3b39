#pragma once

#include "validation/checks/presence.hpp"

#include <halvern/validation/rules/rule.hpp>

#include <string_view>

// The rules that read the field as text: its type, length, form, choices, affixes and digits,
// and its sameness with other fields.
namespace halvern::validation::checks {

/// `string` and `text_value`: a text, or null or absent.
[[nodiscard]] Outcome check_string(const FieldContext& context);
/// `password_string`: a text of at most 72 bytes.
[[nodiscard]] Outcome check_password_string(const FieldContext& context);
/// `min_length` and `max_length`, in characters.
[[nodiscard]] Outcome check_length(const FieldContext& context, rules::RuleKind kind, const rules::parameters::Count& limit);
/// A rule of the form the text must have (`email`, `ip`, `alpha`…): `holds` over the text. The
/// kinds that read numbers as their text too say so with `numbers_count`.
using TextTest = bool (*)(std::string_view text);
[[nodiscard]] Outcome check_text_form(const FieldContext& context, rules::RuleKind kind, TextTest holds,
                                      bool numbers_count = false);
[[nodiscard]] Outcome check_url(const FieldContext& context, const rules::parameters::Texts& schemes);
[[nodiscard]] Outcome check_regex(const FieldContext& context, rules::RuleKind kind, const rules::parameters::Regex& regex);
[[nodiscard]] Outcome check_uuid(const FieldContext& context, const rules::parameters::Uuid& uuid);
[[nodiscard]] Outcome check_json(const FieldContext& context);
/// `digits`, `min_digits` and `max_digits`.
[[nodiscard]] Outcome check_digits(const FieldContext& context, rules::RuleKind kind, const rules::parameters::Count& count);
[[nodiscard]] Outcome check_digits_between(const FieldContext& context, const rules::parameters::CountRange& range);
/// `one_of` and `not_one_of`.
[[nodiscard]] Outcome check_choice(const FieldContext& context, rules::RuleKind kind, const rules::parameters::Texts& choices);
/// `starts_with`, `ends_with` and their negations.
[[nodiscard]] Outcome check_affixes(const FieldContext& context, rules::RuleKind kind, const rules::parameters::Texts& affixes);
/// `same` and `different`.
[[nodiscard]] Outcome check_sameness(const FieldContext& context, rules::RuleKind kind, const rules::parameters::Other& other);
/// `confirmed`: the "_confirmation" companion holds the same value. Passwords met inside the
/// companion are hidden from the old input.
[[nodiscard]] Outcome check_confirmed(const FieldContext& context);

}  // namespace halvern::validation::checks
