/*
 * Turns one validation rule applied to one field into rendered error messages. check_now sends
 * every rule that can be decided at once to a small checker. Each checker returns an optional
 * RuleMessage, where nullopt means the rule holds. waits() marks the rules that must run as a
 * coroutine: custom, database, password and current_password, and type_check when it wraps one of
 * them. evaluate_now serves the immediate rules synchronously, while evaluate handles every rule
 * and installs the rule's custom message on the context while it runs. A rule kind without a
 * checker comes back as an internal error rather than a pass.
 */
#include <halvern/str/ascii.hpp>
#include <halvern/validation/evaluator.hpp>

#include "validation/rules/pattern.hpp"

#include <halvern/context/context.hpp>
#include <halvern/http/identity.hpp>
#include <halvern/http/request.hpp>
#include <halvern/resolve.hpp>
#include <halvern/validation/dates.hpp>
#include <halvern/validation/files.hpp>
#include <halvern/validation/rules/collection.hpp>
#include <halvern/validation/text.hpp>
#include <halvern/validation/typed.hpp>
#include <halvern/validation/validator.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace halvern::validation {

namespace {

using messages::RuleMessage;
using rules::Rule;
using rules::RuleKind;
using Outcome = std::optional<RuleMessage>;

std::string join(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) {
        if (!out.empty()) out += ", ";
        out += text;
    }
    return out;
}

// A present field is filled unless it is missing, null, blank text, or an empty decoded list, map
// or record; any other value counts as filled.
bool is_filled(const FieldContext& context) {
    if (!context.present()) return false;
    const FieldValue& value = context.value();
    if (value.is_missing() || value.is_null()) return false;
    if (auto text = value.as_str()) return !is_blank(*text);
    if (const decoded::Decoded* node = value.as_input()) {
        if (const auto* list = node->if_list()) return !list->empty();
        if (const auto* map = node->if_map()) return !map->empty();
    }
    if (const auto* record = value.as_record()) return !record->empty();
    return true;
}

// Judges another field by its raw decoded node alone, so a field without one counts as empty.
bool other_filled(const FieldContext& context, std::string_view key) {
    const decoded::Decoded* raw = context.other_raw(key);
    if (raw == nullptr || raw->is_null()) return false;
    if (auto text = raw->string_value()) return !is_blank(*text);
    if (const auto* list = raw->if_list()) return !list->empty();
    if (const auto* map = raw->if_map()) return !map->empty();
    return true;
}

// With a raw node only null and string pass; without one, missing, null and text values pass.
Outcome check_string(const FieldContext& context) {
    bool passes = context.raw != nullptr ? context.raw->is_null() || context.raw->is_string()
                                         : context.value().is_missing() || context.value().is_null() || context.value().is_text();
    if (passes) return std::nullopt;
    return RuleMessage::rule("string").plain();
}

// Counts with text::char_count rather than the byte size. A value that is not text fails with a
// plain "string" message before any limit is checked.
Outcome check_length(const FieldContext& context, RuleKind kind, std::uint64_t limit) {
    auto text = context.value().as_str();
    if (!text) return RuleMessage::rule("string").plain();
    std::size_t count = text::char_count(*text);
    if (kind == RuleKind::min_length && count < limit) return RuleMessage::rule("min_length").with("min", std::to_string(limit));
    if (kind == RuleKind::max_length && count > limit) return RuleMessage::rule("max_length").with("max", std::to_string(limit));
    return std::nullopt;
}

// Needs a non-empty run of ASCII digits, so a sign, point or exponent leaves the count unreadable
// and the digit rules fail.
std::optional<std::size_t> digit_count(const FieldValue& value) {
    auto text = value.rule_text();
    if (!text || text->empty()) return std::nullopt;
    if (!std::all_of(text->begin(), text->end(), [](char c) { return str::ascii::is_digit(c); })) return std::nullopt;
    return text->size();
}

// min_value and max_value both compare against the first parameter. A parameter that did not parse
// as a number makes these rules fail every time. multiple_of reports a non-number under its own
// key rather than "numeric".
Outcome check_numeric(const FieldContext& context, const Rule& rule) {
    const auto& p = rule.parameters();
    auto reading = context.value().numeric();
    switch (rule.kind()) {
        case RuleKind::min_value:
            if (!reading) return RuleMessage::rule("numeric").plain();
            if (p.low.value && *reading >= *p.low.value) return std::nullopt;
            return RuleMessage::rule("min_value").with("min", p.low.text);
        case RuleKind::max_value:
            if (!reading) return RuleMessage::rule("numeric").plain();
            if (p.low.value && *reading <= *p.low.value) return std::nullopt;
            return RuleMessage::rule("max_value").with("max", p.low.text);
        case RuleKind::between:
            if (!reading) return RuleMessage::rule("numeric").plain();
            if (p.low.value && p.high.value && *p.low.value <= *reading && *reading <= *p.high.value) return std::nullopt;
            return RuleMessage::rule("between").with("min", p.low.text).with("max", p.high.text);
        case RuleKind::multiple_of:
            if (reading && p.low.value && reading->is_multiple_of(*p.low.value)) return std::nullopt;
            return RuleMessage::rule("multiple_of").with("value", p.low.text);
        default: break;
    }
    // gt, gte, lt, lte against another field.
    if (!reading) return RuleMessage::rule("numeric").plain();
    // gt, gte, lt and lte need the other field present and readable as a number; otherwise they
    // fail with their usual message.
    std::string_view key = kind_name(rule.kind());
    std::optional<numeric::Numeric> other;
    if (context.other_present(p.other)) other = context.other_value(p.other).numeric();
    if (other) {
        auto order = *reading <=> *other;
        bool holds = rule.kind() == RuleKind::gt    ? order > 0
                     : rule.kind() == RuleKind::gte ? order >= 0
                     : rule.kind() == RuleKind::lt  ? order < 0
                                                    : order <= 0;
        if (holds) return std::nullopt;
    }
    // The value slot falls back to the other field's label unless that field is numeric. A raw
    // JSON number is shown through display_value, a raw string as written, and a typed value
    // through display().
    std::string label = context.label_of(p.other);
    std::string shown = label;
    if (other) {
        if (const decoded::Decoded* raw = context.other_raw(p.other)) {
            if (raw->if_number() != nullptr) shown = messages::display_value(*raw);
            else if (auto text = raw->string_value()) shown = std::string(*text);
        } else {
            shown = context.other_value(p.other).display();
        }
    }
    return RuleMessage::rule(key).with("other", std::move(label)).with("value", std::move(shown));
}

// decimal:2 needs exactly two fraction digits; a range of 1 and 3 accepts one to three and is
// shown as "1-3". "12.5" splits into whole "12" and fraction "5", so it fails decimal:2. An
// integer has an empty fraction and passes only when the lower bound is 0. An exponent form fails
// the digit check even if Numeric accepts it.
Outcome check_decimal(const FieldContext& context, const Rule& rule) {
    const auto& p = rule.parameters();
    std::uint64_t low = p.first;
    std::uint64_t high = p.has_second ? p.second : p.first;
    std::string shown = p.has_second ? fmt::format("{}-{}", low, high) : std::to_string(low);
    std::optional<std::string> text;
    if (context.raw != nullptr) {
        // A raw number is judged by its text as sent, so trailing zeros count: "1.50" has two
        // places.
        if (const json::Number* number = context.raw->if_number()) text = number->text();
        else if (auto string = context.raw->string_value()) text = std::string(*string);
    } else {
        text = context.value().rule_text();
    }
    auto fail = [&] { return RuleMessage::rule("decimal").with("decimal", shown); };
    if (!text || !numeric::Numeric::parse(*text)) return fail();
    std::string_view body = *text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    std::size_t point = body.find('.');
    std::string_view whole = body.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : body.substr(point + 1);
    auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return str::ascii::is_digit(c); });
    };
    if (!digits(whole) || !digits(fraction) || fraction.size() < low || fraction.size() > high) return fail();
    return std::nullopt;
}

Outcome check_text_form(const FieldContext& context, const Rule& rule) {
    RuleKind kind = rule.kind();
    std::string_view key = kind_name(kind);
    // These four read rule_text, which may render values that are not strings; the other kinds
    // accept only actual strings.
    bool numbers_count = kind == RuleKind::alpha_num || kind == RuleKind::alpha_dash || kind == RuleKind::regex ||
                         kind == RuleKind::not_regex;
    std::optional<std::string> text;
    if (numbers_count) {
        text = context.value().rule_text();
    } else if (auto view = context.value().as_str()) {
        text = std::string(*view);
    }
    // A value that cannot be read as text fails under the rule's key, without parameters.
    if (!text) return RuleMessage::rule(key);
    // The built-in patterns are anchored with \A and \z, so a partial match tests the whole text.
    // For regex and not_regex, the compiled parameter decides its own anchoring.
    auto matches = [&](const RE2& pattern) { return RE2::PartialMatch(*text, pattern); };
    bool holds = false;
    switch (kind) {
        case RuleKind::ascii:
            holds = std::all_of(text->begin(), text->end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
            break;
        case RuleKind::alpha: {
            static const RE2 letters("\\A[\\pL\\pM]+\\z");
            holds = matches(letters);
            break;
        }
        case RuleKind::alpha_num: {
            static const RE2 alphanumeric("\\A[\\pL\\pM\\pN]+\\z");
            holds = matches(alphanumeric);
            break;
        }
        case RuleKind::alpha_dash: {
            static const RE2 identifier("\\A[\\pL\\pM\\pN_-]+\\z");
            holds = matches(identifier);
            break;
        }
        case RuleKind::email: holds = text::is_valid_email(*text); break;
        case RuleKind::lowercase: holds = text::is_in_case(*text, false); break;
        case RuleKind::uppercase: holds = text::is_in_case(*text, true); break;
        case RuleKind::hex_color: holds = text::is_hex_color(*text); break;
        case RuleKind::url: holds = text::is_url(*text, rule.parameters().texts); break;
        case RuleKind::ip: holds = text::is_ipv4(*text) || text::is_ipv6(*text); break;
        case RuleKind::ipv4: holds = text::is_ipv4(*text); break;
        case RuleKind::ipv6: holds = text::is_ipv6(*text); break;
        case RuleKind::mac_address: holds = text::is_mac_address(*text); break;
        case RuleKind::ulid: holds = text::is_ulid(*text); break;
        case RuleKind::base64: holds = text::is_base64(*text); break;
        case RuleKind::regex: holds = matches(rule.parameters().pattern->compiled); break;
        case RuleKind::not_regex: holds = !matches(rule.parameters().pattern->compiled); break;
        case RuleKind::uuid: {
            static const RE2 form("\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z");
            holds = text->size() == 36 && matches(form);
            // Version 0 accepts only the all-zero form. Versions 1 to 8 need the version digit at
            // index 14, the first character of the third group, and a variant of 8, 9, a or b at
            // index 19, the first of the fourth group. Higher versions never pass, and
            // "…-4xxx-axxx-…" passes version 4.
            if (holds && rule.parameters().version) {
                std::uint8_t version = *rule.parameters().version;
                if (version == 0) {
                    holds = *text == "00000000-0000-0000-0000-000000000000";
                } else if (version <= 8) {
                    char variant = static_cast<char>(std::tolower((*text)[19]));
                    holds = (*text)[14] == static_cast<char>('0' + version) &&
                            (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
                } else {
                    holds = false;
                }
            }
            break;
        }
        default: break;
    }
    if (holds) return std::nullopt;
    return RuleMessage::rule(key);
}

// Empty parameters never match. The doesnt_ forms pass when no parameter matches, and a value that
// is not text fails all four forms.
Outcome check_affixes(const FieldContext& context, const Rule& rule) {
    auto text = context.value().rule_text();
    std::string_view key = kind_name(rule.kind());
    const auto& values = rule.parameters().texts;
    auto fail = [&] { return RuleMessage::rule(key).with("values", join(values)); };
    if (!text) return fail();
    bool starts = rule.kind() == RuleKind::starts_with || rule.kind() == RuleKind::doesnt_start_with;
    bool found = std::any_of(values.begin(), values.end(), [&](const std::string& member) {
        return !member.empty() && (starts ? text->starts_with(member) : text->ends_with(member));
    });
    bool wanted = rule.kind() == RuleKind::starts_with || rule.kind() == RuleKind::ends_with;
    if (found == wanted) return std::nullopt;
    return fail();
}

// An absent field fails. Without a confirmation companion only a null value passes. Otherwise a
// typed matcher decides when one is set, and same_as decides when none is.
Outcome check_confirmed(const FieldContext& context) {
    if (!context.present()) return RuleMessage::rule("confirmed");
    const decoded::Decoded* confirmation = context.confirmation_value();
    if (confirmation == nullptr) {
        if (context.value().is_null()) return std::nullopt;
        return RuleMessage::rule("confirmed");
    }
    if (context.matcher) {
        typed::MatchResult match = (*context.matcher)(*confirmation);
        if (!match.password_keys.empty() && context.request_ptr != nullptr) {
            // Passwords met inside the companion stay out of the old input, matched or not.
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
    if (context.value().same_as(*confirmation)) return std::nullopt;
    return RuleMessage::rule("confirmed");
}

Outcome check_presence(const FieldContext& context, const Rule& rule) {
    const auto& p = rule.parameters();
    std::string_view key = kind_name(rule.kind());
    // Reports the message only when the field is not filled.
    auto required = [&](RuleMessage message) -> Outcome {
        if (is_filled(context)) return std::nullopt;
        return message;
    };
    switch (rule.kind()) {
        case RuleKind::required: return required(RuleMessage::rule("required"));
        case RuleKind::filled:
            // filled objects only to a present field that is empty; an absent field passes.
            if (!context.present() || is_filled(context)) return std::nullopt;
            return RuleMessage::rule("filled");
        case RuleKind::present:
            if (context.present()) return std::nullopt;
            return RuleMessage::rule("present");
        case RuleKind::missing:
            if (!context.present()) return std::nullopt;
            return RuleMessage::rule("missing");
        case RuleKind::prohibited:
            if (!is_filled(context)) return std::nullopt;
            return RuleMessage::rule("prohibited");
        case RuleKind::accepted:
        case RuleKind::declined: {
            bool wanted = rule.kind() == RuleKind::accepted;
            if (context.present() && context.value().as_bool() == wanted) return std::nullopt;
            return RuleMessage::rule(key);
        }
        case RuleKind::required_with:
        case RuleKind::required_with_all:
        case RuleKind::required_without:
        case RuleKind::required_without_all: {
            // Counts the listed fields that are filled. With an empty list, required_with and
            // required_without never apply, while required_with_all and required_without_all
            // always do, since a count of 0 equals the empty size.
            std::size_t filled = static_cast<std::size_t>(std::count_if(
                p.texts.begin(), p.texts.end(), [&](const std::string& other) { return other_filled(context, other); }));
            bool applies = rule.kind() == RuleKind::required_with       ? filled > 0
                           : rule.kind() == RuleKind::required_with_all ? filled == p.texts.size()
                           : rule.kind() == RuleKind::required_without  ? filled < p.texts.size()
                                                                        : filled == 0;
            if (!applies) return std::nullopt;
            return required(RuleMessage::rule(key).with("values", context.labels(p.texts)));
        }
        case RuleKind::required_if_accepted:
        case RuleKind::required_if_declined:
        case RuleKind::prohibited_if_accepted:
        case RuleKind::prohibited_if_declined: {
            bool wanted = rule.kind() == RuleKind::required_if_accepted || rule.kind() == RuleKind::prohibited_if_accepted;
            // The rule applies only when the other field's boolean reading equals the wanted side.
            if (context.other_value(p.other).as_bool() != wanted) return std::nullopt;
            RuleMessage message = RuleMessage::rule(key).with("other", context.label_of(p.other));
            if (rule.kind() == RuleKind::required_if_accepted || rule.kind() == RuleKind::required_if_declined) {
                return required(std::move(message));
            }
            // The prohibited_if forms fail only when this field is filled.
            if (!is_filled(context)) return std::nullopt;
            return message;
        }
        case RuleKind::prohibits: {
            if (!is_filled(context)) return std::nullopt;
            bool any = std::any_of(p.texts.begin(), p.texts.end(), [&](const std::string& other) { return other_filled(context, other); });
            if (!any) return std::nullopt;
            return RuleMessage::rule("prohibits").with("other", context.labels(p.texts));
        }
        case RuleKind::required_if:
        case RuleKind::accepted_if:
        case RuleKind::declined_if:
        case RuleKind::present_if:
        case RuleKind::missing_if:
        case RuleKind::prohibited_if: {
            FieldValue other = context.other_value(p.other);
            if (rule.kind() == RuleKind::required_if) {
                // required_if also stays off when this field is already filled or the other field
                // is absent. The other five kinds check only that the other field's value matches.
                if (is_filled(context) || !context.other_present(p.other) || !other.matches_json(p.value)) return std::nullopt;
            } else if (!other.matches_json(p.value)) {
                return std::nullopt;
            }
            // accepted_if and declined_if need this field present with exactly the named boolean
            // reading.
            bool fails = rule.kind() == RuleKind::required_if     ? true
                         : rule.kind() == RuleKind::accepted_if   ? !(context.present() && context.value().as_bool() == true)
                         : rule.kind() == RuleKind::declined_if   ? !(context.present() && context.value().as_bool() == false)
                         : rule.kind() == RuleKind::present_if    ? !context.present()
                         : rule.kind() == RuleKind::missing_if    ? context.present()
                                                                  : is_filled(context);
            if (!fails) return std::nullopt;
            return RuleMessage::rule(key).with("other", context.label_of(p.other)).with("value", other.display());
        }
        case RuleKind::required_unless:
        case RuleKind::present_unless:
        case RuleKind::missing_unless:
        case RuleKind::prohibited_unless: {
            if (context.other_value(p.other).matches_json(p.value)) return std::nullopt;
            bool fails = rule.kind() == RuleKind::required_unless  ? !is_filled(context)
                         : rule.kind() == RuleKind::present_unless ? !context.present()
                         : rule.kind() == RuleKind::missing_unless ? context.present()
                                                                   : is_filled(context);
            if (!fails) return std::nullopt;
            // The required and prohibited forms name the parameter "values"; the present and
            // missing forms name it "value".
            bool plural = rule.kind() == RuleKind::required_unless || rule.kind() == RuleKind::prohibited_unless;
            return RuleMessage::rule(key)
                .with("other", context.label_of(p.other))
                .with(plural ? "values" : "value", messages::display_value(decoded::Decoded::from_json(p.value)));
        }
        case RuleKind::present_with:
        case RuleKind::present_with_all:
        case RuleKind::missing_with:
        case RuleKind::missing_with_all: {
            std::size_t present = static_cast<std::size_t>(std::count_if(
                p.texts.begin(), p.texts.end(), [&](const std::string& other) { return context.other_present(other); }));
            bool all = rule.kind() == RuleKind::present_with_all || rule.kind() == RuleKind::missing_with_all;
            // The _all forms apply only when every listed field is present, which an empty list
            // satisfies trivially. Each rule then passes when this field's presence is the one it
            // wants.
            bool applies = all ? present == p.texts.size() : present > 0;
            bool wants_present = rule.kind() == RuleKind::present_with || rule.kind() == RuleKind::present_with_all;
            if (!applies || context.present() == wants_present) return std::nullopt;
            return RuleMessage::rule(key).with("values", context.labels(p.texts));
        }
        default: break;
    }
    return std::nullopt;
}

Outcome check_collection(const FieldContext& context, const Rule& rule) {
    rules::Field field{context.raw, context.value()};
    const auto& p = rule.parameters();
    std::optional<rules::Failure> failure;
    switch (rule.kind()) {
        case RuleKind::list: failure = rules::list(field); break;
        case RuleKind::min_items: failure = rules::min_items(field, p.first); break;
        case RuleKind::max_items: failure = rules::max_items(field, p.first); break;
        case RuleKind::allowed_keys: failure = rules::allowed_keys(field, p.texts); break;
        case RuleKind::required_keys: failure = rules::required_keys(field, p.texts); break;
        case RuleKind::contains: failure = rules::contains(field, p.inputs); break;
        case RuleKind::doesnt_contain: failure = rules::doesnt_contain(field, p.inputs); break;
        // Any other kind routed here is checked as distinct.
        default: failure = rules::distinct(field); break;
    }
    if (!failure) return std::nullopt;
    RuleMessage message = RuleMessage::rule(failure->key);
    for (auto& [name, value] : failure->parameters) {
        // The collection checks name their parameters among a few fixed names.
        for (std::string_view fixed : {"min", "max", "values"}) {
            if (name == fixed) message = std::move(message).with(fixed, value);
        }
    }
    // A plain failure keeps that flag on the message.
    if (failure->plain) message = std::move(message).plain();
    return message;
}

// The rule's own policy wins. Otherwise, when a context is current, a PasswordRule is resolved and
// any resolution error is passed up. With neither, the default minimum of eight characters
// applies.
task::Task<Result<std::vector<RuleMessage>>> check_password(const FieldContext& context, const Rule& rule) {
    passwords::PasswordRule policy = passwords::PasswordRule::min_length(8);
    if (rule.parameters().policy) {
        policy = *rule.parameters().policy;
    } else if (context::Context::try_current()) {
        auto resolved = co_await halvern::resolve<passwords::PasswordRule>();
        if (!resolved) co_return std::unexpected(std::move(resolved).error());
        policy = **resolved;
    }
    // The policy may report several failures, and each is rendered on its own.
    co_return policy.check(context.value());
}

// The one-message checks that need no waiting.
Result<Outcome> check_now(const FieldContext& context, const Rule& rule) {
    const auto& p = rule.parameters();
    switch (rule.kind()) {
        case RuleKind::text_value:
        case RuleKind::string: return check_string(context);
        case RuleKind::password_string: {
            if (auto failure = check_string(context)) return failure;
            auto text = context.value().as_str();
            // The limit is on bytes, not characters, so multibyte text reaches it with fewer than
            // 72 characters.
            if (text && text->size() > 72) return Outcome(RuleMessage::rule("max_bytes").with("max", "72").plain());
            return Outcome();
        }
        case RuleKind::min_length:
        case RuleKind::max_length: return check_length(context, rule.kind(), p.first);
        case RuleKind::ascii:
        case RuleKind::alpha:
        case RuleKind::alpha_num:
        case RuleKind::alpha_dash:
        case RuleKind::email:
        case RuleKind::lowercase:
        case RuleKind::uppercase:
        case RuleKind::hex_color:
        case RuleKind::url:
        case RuleKind::ip:
        case RuleKind::ipv4:
        case RuleKind::ipv6:
        case RuleKind::mac_address:
        case RuleKind::ulid:
        case RuleKind::base64:
        case RuleKind::uuid:
        case RuleKind::regex:
        case RuleKind::not_regex: return check_text_form(context, rule);
        case RuleKind::json: {
            auto text = text::json_rule_text(context.value());
            if (text && text::is_json_text(*text)) return Outcome();
            return Outcome(RuleMessage::rule("json"));
        }
        case RuleKind::digits:
        case RuleKind::digits_between:
        case RuleKind::min_digits:
        case RuleKind::max_digits: {
            auto count = digit_count(context.value());
            std::string_view key = kind_name(rule.kind());
            // digits_between with 3 and 5 accepts "1234", whose count is 4, and rejects "12".
            bool holds = count && (rule.kind() == RuleKind::digits           ? *count == p.first
                                   : rule.kind() == RuleKind::digits_between ? *count >= p.first && *count <= p.second
                                   : rule.kind() == RuleKind::min_digits     ? *count >= p.first
                                                                             : *count <= p.first);
            if (holds) return Outcome();
            if (rule.kind() == RuleKind::digits) return Outcome(RuleMessage::rule(key).with("digits", std::to_string(p.first)));
            if (rule.kind() == RuleKind::digits_between) {
                return Outcome(RuleMessage::rule(key).with("min", std::to_string(p.first)).with("max", std::to_string(p.second)));
            }
            return Outcome(RuleMessage::rule(key).with(rule.kind() == RuleKind::min_digits ? "min" : "max",
                                                       std::to_string(p.first)));
        }
        case RuleKind::one_of:
        case RuleKind::not_one_of: {
            // An absent field matches nothing, so one_of fails for it and not_one_of passes.
            bool matched = context.present() && std::any_of(p.texts.begin(), p.texts.end(), [&](const std::string& member) {
                               return context.value().matches_text(member);
                           });
            if (matched == (rule.kind() == RuleKind::one_of)) return Outcome();
            return Outcome(RuleMessage::rule(kind_name(rule.kind())).with("values", join(p.texts)));
        }
        case RuleKind::starts_with:
        case RuleKind::doesnt_start_with:
        case RuleKind::ends_with:
        case RuleKind::doesnt_end_with: return check_affixes(context, rule);
        case RuleKind::same:
        case RuleKind::different: {
            // An absent own or other field is compared as a default FieldValue. different passes
            // outright when the other field is absent.
            FieldValue own = context.present() ? context.value() : FieldValue();
            bool other_present = context.other_present(p.other);
            if (rule.kind() == RuleKind::different && !other_present) return Outcome();
            FieldValue other = other_present ? context.other_value(p.other) : FieldValue();
            bool same = own == other;
            if (same == (rule.kind() == RuleKind::same)) return Outcome();
            return Outcome(RuleMessage::rule(kind_name(rule.kind())).with("other", context.label_of(p.other)));
        }
        case RuleKind::confirmed: return check_confirmed(context);
        case RuleKind::file: return files::check_file(context.value());
        case RuleKind::image: return files::check_image(context.value());
        case RuleKind::mimes: return files::check_mimes(context.value(), p.texts);
        case RuleKind::extensions: return files::check_extensions(context.value(), p.texts);
        case RuleKind::min_kilobytes: return files::check_min_kilobytes(context.value(), p.first);
        case RuleKind::max_kilobytes: return files::check_max_kilobytes(context.value(), p.first);
        case RuleKind::date: return dates::check_date(context);
        case RuleKind::datetime: return dates::check_datetime(context);
        case RuleKind::timezone: return dates::check_timezone(context);
        case RuleKind::date_format: return dates::check_date_format(context, p.texts);
        case RuleKind::date_equals: return dates::check_compare(context, "date_equals", p.other, dates::Order::equal);
        case RuleKind::after: return dates::check_compare(context, "after", p.other, dates::Order::greater);
        case RuleKind::after_or_equal:
            return dates::check_compare(context, "after_or_equal", p.other, dates::Order::greater_or_equal);
        case RuleKind::before: return dates::check_compare(context, "before", p.other, dates::Order::less);
        case RuleKind::before_or_equal:
            return dates::check_compare(context, "before_or_equal", p.other, dates::Order::less_or_equal);
        case RuleKind::after_today: return dates::check_today(context, "after_today", dates::Order::greater);
        case RuleKind::today_or_after: return dates::check_today(context, "today_or_after", dates::Order::greater_or_equal);
        case RuleKind::before_today: return dates::check_today(context, "before_today", dates::Order::less);
        case RuleKind::today_or_before: return dates::check_today(context, "today_or_before", dates::Order::less_or_equal);
        case RuleKind::min_value:
        case RuleKind::max_value:
        case RuleKind::between:
        case RuleKind::multiple_of:
        case RuleKind::gt:
        case RuleKind::gte:
        case RuleKind::lt:
        case RuleKind::lte: return check_numeric(context, rule);
        case RuleKind::decimal:
        case RuleKind::decimal_between: return check_decimal(context, rule);
        case RuleKind::list:
        case RuleKind::min_items:
        case RuleKind::max_items:
        case RuleKind::allowed_keys:
        case RuleKind::required_keys:
        case RuleKind::contains:
        case RuleKind::doesnt_contain:
        case RuleKind::distinct: return check_collection(context, rule);
        case RuleKind::required:
        case RuleKind::filled:
        case RuleKind::present:
        case RuleKind::missing:
        case RuleKind::prohibited:
        case RuleKind::accepted:
        case RuleKind::declined:
        case RuleKind::required_with:
        case RuleKind::required_with_all:
        case RuleKind::required_without:
        case RuleKind::required_without_all:
        case RuleKind::required_if_accepted:
        case RuleKind::required_if_declined:
        case RuleKind::prohibited_if_accepted:
        case RuleKind::prohibited_if_declined:
        case RuleKind::prohibits:
        case RuleKind::required_if:
        case RuleKind::accepted_if:
        case RuleKind::declined_if:
        case RuleKind::present_if:
        case RuleKind::missing_if:
        case RuleKind::prohibited_if:
        case RuleKind::required_unless:
        case RuleKind::present_unless:
        case RuleKind::missing_unless:
        case RuleKind::prohibited_unless:
        case RuleKind::present_with:
        case RuleKind::present_with_all:
        case RuleKind::missing_with:
        case RuleKind::missing_with_all: return check_presence(context, rule);
        default: break;
    }
    // Kinds without a case here, the waiting kinds among them, come back as an internal error
    // instead of passing unchecked.
    return std::unexpected(error::Error::internal(
        fmt::format("the `{}` rule has no check in this build", kind_name(rule.kind()))));
}

std::vector<std::string> rendered(const FieldContext& context, const std::vector<RuleMessage>& failures) {
    std::vector<std::string> texts;
    texts.reserve(failures.size());
    for (const RuleMessage& failure : failures) texts.push_back(context.render(failure));
    return texts;
}

}  // namespace

// type_check waits exactly when the rule it wraps does.
bool waits(const Rule& rule) noexcept {
    switch (rule.kind()) {
        case RuleKind::custom:
        case RuleKind::database:
        case RuleKind::password:
        case RuleKind::current_password: return true;
        case RuleKind::type_check: return waits(*rule.parameters().inner);
        default: return false;
    }
}

// Meant for rules where waits() is false, since a waiting kind falls through check_now to its
// internal error. bail adds no message, and type_check recurses into the rule it wraps. The
// message is rendered with the rule's custom text passed in directly, and message_override is left
// untouched.
Result<std::vector<std::string>> evaluate_now(const Rule& rule, FieldContext& context) {
    if (rule.kind() == RuleKind::bail) return std::vector<std::string>{};
    if (rule.kind() == RuleKind::type_check) return evaluate_now(*rule.parameters().inner, context);
    auto outcome = check_now(context, rule);
    if (!outcome) return std::unexpected(std::move(outcome).error());
    if (!*outcome) return std::vector<std::string>{};
    return std::vector<std::string>{(**outcome).render(context.full_key, context.display,
                                                       rule.custom_message())};
}

task::Task<Result<std::vector<std::string>>> evaluate(const Rule& rule, FieldContext& context) {
    // The override holds this rule's custom message only while the switch runs, and the saved one
    // is restored afterwards. A type_check's inner rule thus sees its own message, and the outer
    // one comes back once it returns. Every case breaks instead of returning, which keeps the
    // restore on every path.
    std::optional<std::string> saved = std::move(context.message_override);
    context.message_override = rule.custom_message();
    Result<std::vector<std::string>> result = std::vector<std::string>{};
    switch (rule.kind()) {
        case RuleKind::bail: break;
        case RuleKind::type_check: {
            auto inner = co_await evaluate(*rule.parameters().inner, context);
            result = std::move(inner);
            break;
        }
        case RuleKind::custom: {
            auto outcome = co_await rule.parameters().custom->check(context);
            if (!outcome) {
                result = std::unexpected(std::move(outcome).error());
            } else if (*outcome) {
                // A custom check's text is wrapped with RuleMessage::custom, then rendered like
                // any other failure.
                result = rendered(context, {RuleMessage::custom(std::move(**outcome))});
            }
            break;
        }
        case RuleKind::database: {
            auto outcome = co_await rule.parameters().database->check(context);
            if (!outcome) {
                result = std::unexpected(std::move(outcome).error());
            } else if (*outcome) {
                result = rendered(context, {std::move(**outcome)});
            }
            break;
        }
        case RuleKind::password: {
            auto failures = co_await check_password(context, rule);
            if (!failures) {
                result = std::unexpected(std::move(failures).error());
            } else {
                result = rendered(context, *failures);
            }
            break;
        }
        case RuleKind::current_password: {
            // current_password needs the live request: its absence is an error, not a failed rule.
            // A value that is not text fails the rule without any verification.
            auto request = context.request("current_password");
            if (!request) {
                result = std::unexpected(std::move(request).error());
                break;
            }
            auto text = context.value().as_str();
            if (!text) {
                result = rendered(context, {RuleMessage::rule("current_password")});
                break;
            }
            auto verifying = http::identity::verify_password(**request, std::string(*text));
            auto matches = co_await std::move(verifying);
            if (!matches) {
                result = std::unexpected(std::move(matches).error());
            } else if (!*matches) {
                // A verification error is passed up; only a definite mismatch becomes a failure
                // message.
                result = rendered(context, {RuleMessage::rule("current_password")});
            }
            break;
        }
        default: {
            // Immediate rules run through check_now here too, so this path covers every kind
            // evaluate_now handles.
            auto outcome = check_now(context, rule);
            if (!outcome) {
                result = std::unexpected(std::move(outcome).error());
            } else if (*outcome) {
                result = rendered(context, {std::move(**outcome)});
            }
            break;
        }
    }
    context.message_override = std::move(saved);
    co_return result;
}

}  // namespace halvern::validation
