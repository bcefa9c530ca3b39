#include <halvern/validation/rules/rule.hpp>

#include "validation/rules/pattern.hpp"

#include <halvern/panic.hpp>

#include <array>

namespace halvern::validation::rules {

namespace {

constexpr std::array<std::string_view, kRuleKindCount> kNames = {
    "bail", "custom", "required", "filled", "present", "missing", "prohibited", "accepted", "declined", "prohibits",
    "required_if", "accepted_if", "declined_if", "present_if", "missing_if", "prohibited_if", "required_unless",
    "present_unless", "missing_unless", "prohibited_unless", "required_if_accepted", "required_if_declined",
    "prohibited_if_accepted", "prohibited_if_declined", "required_with", "required_with_all", "required_without",
    "required_without_all", "present_with", "present_with_all", "missing_with", "missing_with_all", "text_value",
    "string", "password_string", "type_check", "min_length", "max_length", "ascii", "alpha", "alpha_num",
    "alpha_dash", "lowercase", "uppercase", "email", "url", "hex_color", "ip", "ipv4", "ipv6", "mac_address", "json",
    "uuid", "ulid", "regex", "not_regex", "base64", "digits", "digits_between", "min_digits", "max_digits", "one_of",
    "not_one_of", "starts_with", "doesnt_start_with", "ends_with", "doesnt_end_with", "same", "different",
    "confirmed", "current_password", "password", "database", "min_value", "max_value", "between", "gt", "gte", "lt",
    "lte", "decimal", "decimal_between", "multiple_of", "date", "datetime", "timezone", "date_format", "date_equals",
    "after", "after_or_equal", "after_today", "today_or_after", "before_today", "today_or_before", "before",
    "before_or_equal", "min_items", "max_items", "list", "allowed_keys", "required_keys", "contains",
    "doesnt_contain", "distinct", "file", "image", "mimes", "extensions", "min_kilobytes", "max_kilobytes",
};

Rule counted(RuleKind kind, std::uint64_t first) {
    Parameters parameters;
    parameters.first = first;
    return Rule(kind, std::move(parameters));
}

Rule counted(RuleKind kind, std::uint64_t first, std::uint64_t second) {
    Parameters parameters;
    parameters.first = first;
    parameters.second = second;
    parameters.has_second = true;
    return Rule(kind, std::move(parameters));
}

Rule limited(RuleKind kind, std::string low, std::optional<std::string> high = std::nullopt) {
    Parameters parameters;
    parameters.low = numeric::NumericLimit::of(std::move(low));
    if (high) parameters.high = numeric::NumericLimit::of(std::move(*high));
    return Rule(kind, std::move(parameters));
}

Rule patterned(RuleKind kind, std::string_view text) {
    auto pattern = std::make_shared<Pattern>(text);
    if (!pattern->compiled.ok()) halvern::panic(std::string("a valid regular expression: ") + pattern->compiled.error());
    Parameters parameters;
    parameters.pattern = std::move(pattern);
    return Rule(kind, std::move(parameters));
}

}  // namespace

std::string_view kind_name(RuleKind kind) noexcept { return kNames[static_cast<std::size_t>(kind)]; }

bool Rule::is_implicit() const noexcept {
    switch (kind_) {
        case RuleKind::custom: return parameters_.custom && parameters_.custom->implicit();
        case RuleKind::type_check: return parameters_.inner && parameters_.inner->is_implicit();
        case RuleKind::required:
        case RuleKind::filled:
        case RuleKind::present:
        case RuleKind::missing:
        case RuleKind::accepted:
        case RuleKind::declined: return true;
        default: break;
    }
    auto index = static_cast<std::size_t>(kind_);
    auto first = static_cast<std::size_t>(RuleKind::required_if);
    auto last = static_cast<std::size_t>(RuleKind::missing_with_all);
    if (index < first || index > last) return false;
    // The prohibiting kinds of that range run only on a value.
    return kind_ != RuleKind::prohibited_if && kind_ != RuleKind::prohibited_unless &&
           kind_ != RuleKind::prohibited_if_accepted && kind_ != RuleKind::prohibited_if_declined;
}

bool Rule::is_type_rule() const noexcept {
    switch (kind_) {
        case RuleKind::type_check: return parameters_.inner && parameters_.inner->is_type_rule();
        case RuleKind::text_value:
        case RuleKind::string:
        case RuleKind::password_string:
        case RuleKind::ip:
        case RuleKind::ipv4:
        case RuleKind::ipv6:
        case RuleKind::uuid:
        case RuleKind::ulid:
        case RuleKind::date:
        case RuleKind::datetime:
        case RuleKind::list:
        case RuleKind::file:
        case RuleKind::image:
        case RuleKind::mimes:
        case RuleKind::extensions: return true;
        default: return false;
    }
}

Rule password(passwords::PasswordRule policy) {
    Parameters parameters;
    parameters.policy = policy;
    return Rule(RuleKind::password, std::move(parameters));
}
Rule custom(std::shared_ptr<const CustomRule> object) {
    Parameters parameters;
    parameters.custom = std::move(object);
    return Rule(RuleKind::custom, std::move(parameters));
}
Rule type_check(Rule inner) {
    Parameters parameters;
    parameters.inner = std::make_shared<const Rule>(std::move(inner));
    return Rule(RuleKind::type_check, std::move(parameters));
}
Rule max(std::uint64_t limit) { return counted(RuleKind::max_length, limit); }
Rule min(std::uint64_t limit) { return counted(RuleKind::min_length, limit); }
Rule min_length(std::uint64_t limit) { return counted(RuleKind::min_length, limit); }
Rule max_length(std::uint64_t limit) { return counted(RuleKind::max_length, limit); }
Rule digits(std::uint64_t count) { return counted(RuleKind::digits, count); }
Rule digits_between(std::uint64_t min, std::uint64_t max) { return counted(RuleKind::digits_between, min, max); }
Rule min_digits(std::uint64_t min) { return counted(RuleKind::min_digits, min); }
Rule max_digits(std::uint64_t max) { return counted(RuleKind::max_digits, max); }
Rule min_items(std::uint64_t min) { return counted(RuleKind::min_items, min); }
Rule max_items(std::uint64_t max) { return counted(RuleKind::max_items, max); }
Rule min_kilobytes(std::uint64_t min) { return counted(RuleKind::min_kilobytes, min); }
Rule max_kilobytes(std::uint64_t max) { return counted(RuleKind::max_kilobytes, max); }
Rule decimal(std::uint64_t places) { return counted(RuleKind::decimal, places); }
Rule decimal_between(std::uint64_t min, std::uint64_t max) { return counted(RuleKind::decimal_between, min, max); }
Rule uuid(std::optional<std::uint8_t> version) {
    Parameters parameters;
    parameters.version = version;
    return Rule(RuleKind::uuid, std::move(parameters));
}
Rule with_texts(RuleKind kind, std::vector<std::string> texts) {
    Parameters parameters;
    parameters.texts = std::move(texts);
    return Rule(kind, std::move(parameters));
}
Rule one_of(std::vector<std::string> values) { return with_texts(RuleKind::one_of, std::move(values)); }
Rule not_one_of(std::vector<std::string> values) { return with_texts(RuleKind::not_one_of, std::move(values)); }
Rule with_other(RuleKind kind, std::string other) {
    Parameters parameters;
    parameters.other = std::move(other);
    return Rule(kind, std::move(parameters));
}
Rule with_other_value(RuleKind kind, std::string other, json::Value value) {
    Parameters parameters;
    parameters.other = std::move(other);
    parameters.value = std::move(value);
    return Rule(kind, std::move(parameters));
}
Rule min_value(std::string limit) { return limited(RuleKind::min_value, std::move(limit)); }
Rule max_value(std::string limit) { return limited(RuleKind::max_value, std::move(limit)); }
Rule between(std::string min, std::string max) { return limited(RuleKind::between, std::move(min), std::move(max)); }
Rule multiple_of(std::string divisor) { return limited(RuleKind::multiple_of, std::move(divisor)); }
Rule regex(std::string_view pattern) { return patterned(RuleKind::regex, pattern); }
Rule not_regex(std::string_view pattern) { return patterned(RuleKind::not_regex, pattern); }
Rule with_inputs(RuleKind kind, std::vector<decoded::Decoded> values) {
    Parameters parameters;
    parameters.inputs = std::move(values);
    return Rule(kind, std::move(parameters));
}

}  // namespace halvern::validation::rules
