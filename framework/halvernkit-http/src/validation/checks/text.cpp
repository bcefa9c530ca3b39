/*
 * Checks the text validation rules: string type, byte and character length, forms such as url,
 * regex, uuid and json, digit counts, choices, affixes, sameness with another field and
 * confirmation. Most checks read the field through `as_str` when only real text counts, or through
 * `rule_text` when numbers read as text too. Each returns nothing when the rule holds, or a
 * `RuleMessage` named after the kind. The confirmation check may also tell the request to hide
 * password keys found in the confirmation value.
 */
#include "validation/checks/text.hpp"

#include "validation/rules/pattern.hpp"

#include <halvern/http/request.hpp>
#include <halvern/str/ascii.hpp>
#include <halvern/validation/text.hpp>
#include <halvern/validation/typed.hpp>
#include <halvern/validation/validator.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace halvern::validation::checks {

namespace {

using messages::RuleMessage;
using rules::RuleKind;

// {"a", "b"} becomes "a, b", and an empty list becomes "".
std::string joined_texts(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) {
        if (!out.empty()) out += ", ";
        out += text;
    }
    return out;
}

// Only text made wholly of ASCII digits counts, so "00123" has 5 digits while "", "-12" and "1.5"
// give none.
std::optional<std::size_t> digit_count(const FieldValue& value) {
    auto text = value.rule_text();
    if (!text || text->empty()) return std::nullopt;
    if (!std::all_of(text->begin(), text->end(), [](char c) { return str::ascii::is_digit(c); })) return std::nullopt;
    return text->size();
}

// The text a form rule reads: the field's text, or for the kinds that match numbers, its rule text.
std::optional<std::string> form_text(const FieldContext& context, bool numbers_count) {
    if (numbers_count) return context.value().rule_text();
    if (auto view = context.value().as_str()) return std::string(*view);
    return std::nullopt;
}

Outcome form_outcome(RuleKind kind, bool holds) {
    if (holds) return std::nullopt;
    return RuleMessage::rule(kind_name(kind));
}

}  // namespace

Outcome check_string(const FieldContext& context) {
    // With raw input only a string or null passes, so a JSON number fails. Without raw input a
    // missing, null or text value passes.
    bool passes = context.raw != nullptr ? context.raw->is_null() || context.raw->is_string()
                                         : context.value().is_missing() || context.value().is_null() || context.value().is_text();
    if (passes) return std::nullopt;
    return RuleMessage::rule("string").plain();
}

Outcome check_password_string(const FieldContext& context) {
    if (auto failure = check_string(context)) return failure;
    auto text = context.value().as_str();
    // `size()` counts bytes, not characters, so 30 characters of three bytes each, 90 bytes,
    // exceed the limit.
    if (text && text->size() > 72) return RuleMessage::rule("max_bytes").with("max", "72").plain();
    return std::nullopt;
}

Outcome check_length(const FieldContext& context, RuleKind kind, const rules::parameters::Count& limit) {
    auto text = context.value().as_str();
    if (!text) return RuleMessage::rule("string").plain();
    // Length counts characters through `char_count`, and the one limit is read as the minimum or
    // maximum according to the kind.
    std::size_t count = text::char_count(*text);
    if (kind == RuleKind::min_length && count < limit.value) {
        return RuleMessage::rule("min_length").with("min", std::to_string(limit.value));
    }
    if (kind == RuleKind::max_length && count > limit.value) {
        return RuleMessage::rule("max_length").with("max", std::to_string(limit.value));
    }
    return std::nullopt;
}

Outcome check_text_form(const FieldContext& context, RuleKind kind, TextTest holds, bool numbers_count) {
    auto text = form_text(context, numbers_count);
    return form_outcome(kind, text && holds(*text));
}

Outcome check_url(const FieldContext& context, const rules::parameters::Texts& schemes) {
    auto text = form_text(context, false);
    return form_outcome(RuleKind::url, text && text::is_url(*text, schemes.values));
}

Outcome check_regex(const FieldContext& context, RuleKind kind, const rules::parameters::Regex& regex) {
    auto text = form_text(context, true);
    if (!text) return form_outcome(kind, false);
    // `PartialMatch` finds the pattern anywhere in the text unless the pattern anchors itself;
    // `not_regex` inverts it, and a field with no rule text fails both kinds.
    bool matches = RE2::PartialMatch(*text, regex.pattern->compiled);
    return form_outcome(kind, kind == RuleKind::regex ? matches : !matches);
}

Outcome check_uuid(const FieldContext& context, const rules::parameters::Uuid& uuid) {
    // Compiled once and shared by all calls.
    static const RE2 form("\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z");
    auto text = form_text(context, false);
    if (!text) return form_outcome(RuleKind::uuid, false);
    bool holds = text->size() == 36 && RE2::PartialMatch(*text, form);
    if (holds && uuid.version) {
        std::uint8_t version = *uuid.version;
        // Version 0 accepts only the all-zero UUID.
        if (version == 0) {
            holds = *text == "00000000-0000-0000-0000-000000000000";
        } else if (version <= 8) {
            // Index 14 holds the version digit and index 19 the variant, which must be 8, 9, a or
            // b: "…-4abc-9def-…" passes version 4, and versions above 8 always fail.
            char variant = static_cast<char>(std::tolower((*text)[19]));
            holds = (*text)[14] == static_cast<char>('0' + version) &&
                    (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
        } else {
            holds = false;
        }
    }
    return form_outcome(RuleKind::uuid, holds);
}

Outcome check_json(const FieldContext& context) {
    auto text = text::json_rule_text(context.value());
    if (text && text::is_json_text(*text)) return std::nullopt;
    return RuleMessage::rule("json");
}

Outcome check_digits(const FieldContext& context, RuleKind kind, const rules::parameters::Count& count) {
    auto found = digit_count(context.value());
    // `digits` needs an exact count, `min_digits` at least and the remaining kind at most that
    // many; a field without digit text fails all three.
    bool holds = found && (kind == RuleKind::digits       ? *found == count.value
                           : kind == RuleKind::min_digits ? *found >= count.value
                                                          : *found <= count.value);
    if (holds) return std::nullopt;
    // The message parameter is named "digits", "min" or "max" after the kind.
    std::string_view name = kind == RuleKind::digits ? "digits" : kind == RuleKind::min_digits ? "min" : "max";
    return RuleMessage::rule(kind_name(kind)).with(name, std::to_string(count.value));
}

Outcome check_digits_between(const FieldContext& context, const rules::parameters::CountRange& range) {
    auto found = digit_count(context.value());
    if (found && *found >= range.min && *found <= range.max) return std::nullopt;
    return RuleMessage::rule("digits_between").with("min", std::to_string(range.min)).with("max", std::to_string(range.max));
}

Outcome check_choice(const FieldContext& context, RuleKind kind, const rules::parameters::Texts& choices) {
    const std::vector<std::string>& values = choices.values;
    // An absent field matches nothing, so `one_of` fails and `not_one_of` passes.
    bool matched = context.present() && std::any_of(values.begin(), values.end(), [&](const std::string& member) {
                       return context.value().matches_text(member);
                   });
    if (matched == (kind == RuleKind::one_of)) return std::nullopt;
    return RuleMessage::rule(kind_name(kind)).with("values", joined_texts(values));
}

Outcome check_affixes(const FieldContext& context, RuleKind kind, const rules::parameters::Texts& affixes) {
    auto text = context.value().rule_text();
    const std::vector<std::string>& values = affixes.values;
    auto fail = [&] { return RuleMessage::rule(kind_name(kind)).with("values", joined_texts(values)); };
    // A field without rule text fails the positive and negated kinds alike.
    if (!text) return fail();
    bool starts = kind == RuleKind::starts_with || kind == RuleKind::doesnt_start_with;
    bool found = std::any_of(values.begin(), values.end(), [&](const std::string& member) {
        // Empty affixes are skipped, so "" never counts as a match.
        return !member.empty() && (starts ? text->starts_with(member) : text->ends_with(member));
    });
    bool wanted = kind == RuleKind::starts_with || kind == RuleKind::ends_with;
    if (found == wanted) return std::nullopt;
    return fail();
}

Outcome check_sameness(const FieldContext& context, RuleKind kind, const rules::parameters::Other& other) {
    // Absent fields compare as an empty `FieldValue`, so `same` passes when both are absent.
    // `different` skips when the other field is absent.
    FieldValue own = context.present() ? context.value() : FieldValue();
    bool other_present = context.other_present(other.field);
    if (kind == RuleKind::different && !other_present) return std::nullopt;
    FieldValue compared = other_present ? context.other_value(other.field) : FieldValue();
    bool same = own == compared;
    if (same == (kind == RuleKind::same)) return std::nullopt;
    return RuleMessage::rule(kind_name(kind)).with("other", context.label_of(other.field));
}

Outcome check_confirmed(const FieldContext& context) {
    // An absent field always fails.
    if (!context.present()) return RuleMessage::rule("confirmed");
    const decoded::Decoded* confirmation = context.confirmation_value();
    // With no confirmation value the rule passes only when the field itself is null.
    if (confirmation == nullptr) {
        if (context.value().is_null()) return std::nullopt;
        return RuleMessage::rule("confirmed");
    }
    if (context.matcher) {
        typed::MatchResult match = (*context.matcher)(*confirmation);
        if (!match.password_keys.empty() && context.request_ptr != nullptr) {
            // With prefix "user", own key "password" and password path {"secret"}, the hidden key
            // is "user.password_confirmation.secret"; hiding happens whether or not the match
            // succeeds.
            std::string base = context.prefix.empty() ? context.own_key + "_confirmation"
                                                      : context.prefix + "." + context.own_key + "_confirmation";
            std::vector<std::string> names;
            for (const auto& path : match.password_keys) {
                std::string name = base;
                for (const std::string& segment : path) name += "." + segment;
                names.push_back(std::move(name));
            }
            context.request_ptr->hide_passwords(names);
        }
        if (match.matched) return std::nullopt;
        return RuleMessage::rule("confirmed");
    }
    // Without a typed matcher the field and the confirmation are compared with `same_as`.
    if (context.value().same_as(*confirmation)) return std::nullopt;
    return RuleMessage::rule("confirmed");
}

}  // namespace halvern::validation::checks
