/*
 * Ties each RuleKind to its name and to the Parameters alternative it must carry, and builds rules
 * with checked parameters. kind_name indexes kNames by the kind's numeric value, and
 * parameter_class picks the alternative by a switch. A new kind must therefore be added to the
 * enumeration, to kNames in the same position and to that switch. Rule(kind) fills in default
 * parameters or panics when the kind needs an object or pattern, while Rule(kind, parameters)
 * panics on a mismatched alternative. The free factories wrap their arguments in the right
 * alternative and pass through that check, and is_implicit and is_type_rule classify a built rule.
 */
#include <halvern/validation/rules/rule.hpp>

#include "validation/rules/pattern.hpp"

#include <halvern/panic.hpp>

#include <fmt/format.h>

#include <array>
#include <type_traits>
#include <utility>

namespace halvern::validation::rules {

namespace {

// Indexed by static_cast of the kind, so the order must match the RuleKind declaration order
// exactly. kRuleKindCount fixes the size.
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

template <class P, std::size_t I = 0>
constexpr std::size_t class_index() {
    if constexpr (std::is_same_v<std::variant_alternative_t<I, Parameters>, P>) {
        return I;
    } else {
        return class_index<P, I + 1>();
    }
}

// The default parameters of each class, by index.
template <std::size_t... I>
constexpr auto make_defaults(std::index_sequence<I...>) {
    return std::array<Parameters (*)(), sizeof...(I)>{+[] { return Parameters(std::in_place_index<I>); }...};
}
// Holds one entry per Parameters alternative. Rule(kind) calls the entry at parameter_class(kind).
constexpr auto kDefaults = make_defaults(std::make_index_sequence<std::variant_size_v<Parameters>>());

// Whether a class has no sound default: its rules hold an object or a pattern.
bool needs_object(std::size_t index) {
    // Rule(kind) panics for these four classes instead of using their defaults.
    return index == class_index<parameters::Regex>() || index == class_index<parameters::Custom>() ||
           index == class_index<parameters::Database>() || index == class_index<parameters::TypeCheck>();
}

// Shared by min_value, max_value and multiple_of. The limit text goes to NumericLimit::of.
Rule limited(RuleKind kind, std::string limit) {
    return Rule(kind, parameters::Limit{numeric::NumericLimit::of(std::move(limit))});
}

// The compiled pattern sits behind a shared_ptr, so copies of the rule share one compiled RE2.
// RE2::Quiet keeps RE2 from logging a bad pattern, and the panic message carries RE2's error text
// instead.
Rule patterned(RuleKind kind, std::string_view text) {
    auto pattern = std::make_shared<Pattern>(text);
    if (!pattern->compiled.ok()) halvern::panic(std::string("a valid regular expression: ") + pattern->compiled.error());
    return Rule(kind, parameters::Regex{std::move(pattern)});
}

}  // namespace

// There is no bounds check, so kind must be one of the declared enumerators.
std::string_view kind_name(RuleKind kind) noexcept { return kNames[static_cast<std::size_t>(kind)]; }

// Returns the Parameters alternative index each kind must carry. Both constructors compare against
// it.
std::size_t parameter_class(RuleKind kind) noexcept {
    using namespace parameters;
    switch (kind) {
        case RuleKind::bail:
        case RuleKind::required:
        case RuleKind::filled:
        case RuleKind::present:
        case RuleKind::missing:
        case RuleKind::prohibited:
        case RuleKind::accepted:
        case RuleKind::declined:
        case RuleKind::text_value:
        case RuleKind::string:
        case RuleKind::password_string:
        case RuleKind::ascii:
        case RuleKind::alpha:
        case RuleKind::alpha_num:
        case RuleKind::alpha_dash:
        case RuleKind::lowercase:
        case RuleKind::uppercase:
        case RuleKind::email:
        case RuleKind::hex_color:
        case RuleKind::ip:
        case RuleKind::ipv4:
        case RuleKind::ipv6:
        case RuleKind::mac_address:
        case RuleKind::json:
        case RuleKind::ulid:
        case RuleKind::base64:
        case RuleKind::confirmed:
        case RuleKind::current_password:
        case RuleKind::date:
        case RuleKind::datetime:
        case RuleKind::timezone:
        case RuleKind::after_today:
        case RuleKind::today_or_after:
        case RuleKind::before_today:
        case RuleKind::today_or_before:
        case RuleKind::list:
        case RuleKind::distinct:
        case RuleKind::file:
        case RuleKind::image: return class_index<None>();
        case RuleKind::min_length:
        case RuleKind::max_length:
        case RuleKind::digits:
        case RuleKind::min_digits:
        case RuleKind::max_digits:
        case RuleKind::decimal:
        case RuleKind::min_items:
        case RuleKind::max_items:
        case RuleKind::min_kilobytes:
        // Each of these kinds carries one count; for example, min_items(3) holds Count{3}.
        case RuleKind::max_kilobytes: return class_index<Count>();
        case RuleKind::digits_between:
        // These kinds carry a pair of counts, min first and then max.
        case RuleKind::decimal_between: return class_index<CountRange>();
        case RuleKind::prohibits:
        case RuleKind::required_with:
        case RuleKind::required_with_all:
        case RuleKind::required_without:
        case RuleKind::required_without_all:
        case RuleKind::present_with:
        case RuleKind::present_with_all:
        case RuleKind::missing_with:
        case RuleKind::missing_with_all:
        case RuleKind::url:
        case RuleKind::one_of:
        case RuleKind::not_one_of:
        case RuleKind::starts_with:
        case RuleKind::doesnt_start_with:
        case RuleKind::ends_with:
        case RuleKind::doesnt_end_with:
        case RuleKind::date_format:
        case RuleKind::allowed_keys:
        case RuleKind::required_keys:
        case RuleKind::mimes:
        // These kinds carry a list of strings, which each kind reads in its own way.
        case RuleKind::extensions: return class_index<Texts>();
        case RuleKind::required_if_accepted:
        case RuleKind::required_if_declined:
        case RuleKind::prohibited_if_accepted:
        case RuleKind::prohibited_if_declined:
        case RuleKind::same:
        case RuleKind::different:
        case RuleKind::gt:
        case RuleKind::gte:
        case RuleKind::lt:
        case RuleKind::lte:
        case RuleKind::date_equals:
        case RuleKind::after:
        case RuleKind::after_or_equal:
        case RuleKind::before:
        // These kinds carry one string, built by with_other.
        case RuleKind::before_or_equal: return class_index<Other>();
        case RuleKind::required_if:
        case RuleKind::accepted_if:
        case RuleKind::declined_if:
        case RuleKind::present_if:
        case RuleKind::missing_if:
        case RuleKind::prohibited_if:
        case RuleKind::required_unless:
        case RuleKind::present_unless:
        case RuleKind::missing_unless:
        // These kinds carry a string and a JSON value, built by with_other_value.
        case RuleKind::prohibited_unless: return class_index<OtherValue>();
        case RuleKind::min_value:
        case RuleKind::max_value:
        // These kinds carry a NumericLimit parsed from text by limited().
        case RuleKind::multiple_of: return class_index<Limit>();
        case RuleKind::between: return class_index<LimitRange>();
        case RuleKind::regex:
        // Regex, Custom, Database and TypeCheck are the classes needs_object lists, so these kinds
        // can only be built through their factories.
        case RuleKind::not_regex: return class_index<Regex>();
        case RuleKind::uuid: return class_index<Uuid>();
        case RuleKind::password: return class_index<Password>();
        case RuleKind::custom: return class_index<Custom>();
        case RuleKind::database: return class_index<Database>();
        case RuleKind::type_check: return class_index<TypeCheck>();
        case RuleKind::contains:
        // These kinds carry a list of decoded values, built by with_inputs.
        case RuleKind::doesnt_contain: return class_index<Values>();
    }
    // Reached only for a value outside the declared enumerators, which is treated as
    // parameterless.
    return class_index<None>();
}

// For min_items this builds a default-constructed Count. For regex it panics with a hint naming
// `rules::regex`, and for database the hint reads `rules::Rule::database`.
Rule::Rule(RuleKind kind) : kind_(kind) {
    std::size_t index = parameter_class(kind);
    // Class 0 returns without building defaults, leaving parameters_ in its default state.
    if (index == 0) return;
    if (needs_object(index)) {
        halvern::panic(fmt::format("the `{}` rule needs its parameter: build it with `rules::{}`", kind_name(kind),
                                   kind == RuleKind::database ? "Rule::database" : kind_name(kind)));
    }
    parameters_ = kDefaults[index]();
}

// Every factory below passes through this check, so Rule(RuleKind::min_items,
// parameters::Texts{...}) panics. with_texts and the other kind-taking factories rely on it to
// reject kinds of the wrong class.
Rule::Rule(RuleKind kind, Parameters parameters) : kind_(kind), parameters_(std::move(parameters)) {
    if (parameters_.index() != parameter_class(kind)) {
        halvern::panic(fmt::format("the `{}` rule doesn't take these parameters", kind_name(kind)));
    }
}

// custom defers to its object and type_check to its wrapped rule, and six presence kinds are
// implicit outright. The rest are decided by their position in the enumeration.
bool Rule::is_implicit() const noexcept {
    switch (kind_) {
        // custom() refuses a null object, so a rule built there always has one to ask.
        case RuleKind::custom: return parameters_as<parameters::Custom>().object->implicit();
        case RuleKind::type_check: return parameters_as<parameters::TypeCheck>().inner->is_implicit();
        case RuleKind::required:
        case RuleKind::filled:
        case RuleKind::present:
        case RuleKind::missing:
        case RuleKind::accepted:
        case RuleKind::declined: return true;
        default: break;
    }
    // Relies on RuleKind declaration order: every kind from required_if to missing_with_all, such
    // as required_with or present_unless, counts as implicit unless excluded below. A kind
    // inserted into that range therefore becomes implicit by default. prohibits and prohibited lie
    // before the range and return false.
    auto index = static_cast<std::size_t>(kind_);
    auto first = static_cast<std::size_t>(RuleKind::required_if);
    auto last = static_cast<std::size_t>(RuleKind::missing_with_all);
    if (index < first || index > last) return false;
    // The prohibiting kinds of that range run only on a value.
    return kind_ != RuleKind::prohibited_if && kind_ != RuleKind::prohibited_unless &&
           kind_ != RuleKind::prohibited_if_accepted && kind_ != RuleKind::prohibited_if_declined;
}

// As in is_implicit, type_check answers for its wrapped rule, and every other kind is listed
// outright.
bool Rule::is_type_rule() const noexcept {
    switch (kind_) {
        case RuleKind::type_check: return parameters_as<parameters::TypeCheck>().inner->is_type_rule();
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

// Each factory builds the alternative that matches its kind, so it passes the constructor's check.
// The wrappers below differ only in kind and parameter.
Rule password(passwords::PasswordRule policy) { return Rule(RuleKind::password, parameters::Password{policy}); }
Rule custom(std::shared_ptr<const CustomRule> object) {
    // Checked here because is_implicit calls through `object` without a test.
    if (object == nullptr) halvern::panic("a custom rule needs its rule object");
    return Rule(RuleKind::custom, parameters::Custom{std::move(object)});
}
// The inner rule moves into a shared_ptr<const Rule>, so copies of this rule share one inner rule.
// is_implicit and is_type_rule answer from it.
Rule type_check(Rule inner) {
    return Rule(RuleKind::type_check, parameters::TypeCheck{std::make_shared<const Rule>(std::move(inner))});
}
// max and min are length limits, not numeric bounds, so max(10) is max_length(10).
Rule max(std::uint64_t limit) { return max_length(limit); }
Rule min(std::uint64_t limit) { return min_length(limit); }
Rule min_length(std::uint64_t limit) { return Rule(RuleKind::min_length, parameters::Count{limit}); }
Rule max_length(std::uint64_t limit) { return Rule(RuleKind::max_length, parameters::Count{limit}); }
Rule digits(std::uint64_t count) { return Rule(RuleKind::digits, parameters::Count{count}); }
Rule digits_between(std::uint64_t min, std::uint64_t max) {
    return Rule(RuleKind::digits_between, parameters::CountRange{min, max});
}
Rule min_digits(std::uint64_t min) { return Rule(RuleKind::min_digits, parameters::Count{min}); }
Rule max_digits(std::uint64_t max) { return Rule(RuleKind::max_digits, parameters::Count{max}); }
Rule min_items(std::uint64_t min) { return Rule(RuleKind::min_items, parameters::Count{min}); }
Rule max_items(std::uint64_t max) { return Rule(RuleKind::max_items, parameters::Count{max}); }
Rule min_kilobytes(std::uint64_t min) { return Rule(RuleKind::min_kilobytes, parameters::Count{min}); }
Rule max_kilobytes(std::uint64_t max) { return Rule(RuleKind::max_kilobytes, parameters::Count{max}); }
Rule decimal(std::uint64_t places) { return Rule(RuleKind::decimal, parameters::Count{places}); }
Rule decimal_between(std::uint64_t min, std::uint64_t max) {
    return Rule(RuleKind::decimal_between, parameters::CountRange{min, max});
}
// The version is optional, and nullopt is stored as it is.
Rule uuid(std::optional<std::uint8_t> version) { return Rule(RuleKind::uuid, parameters::Uuid{version}); }
// Any kind whose class is Texts works here, such as starts_with. Any other kind panics in the
// constructor.
Rule with_texts(RuleKind kind, std::vector<std::string> texts) {
    return Rule(kind, parameters::Texts{std::move(texts)});
}
Rule one_of(std::vector<std::string> values) { return with_texts(RuleKind::one_of, std::move(values)); }
Rule not_one_of(std::vector<std::string> values) { return with_texts(RuleKind::not_one_of, std::move(values)); }
// For kinds of class Other, such as same or gt.
Rule with_other(RuleKind kind, std::string other) { return Rule(kind, parameters::Other{std::move(other)}); }
// For kinds of class OtherValue, such as required_if.
Rule with_other_value(RuleKind kind, std::string other, json::Value value) {
    return Rule(kind, parameters::OtherValue{std::move(other), std::move(value)});
}
Rule min_value(std::string limit) { return limited(RuleKind::min_value, std::move(limit)); }
Rule max_value(std::string limit) { return limited(RuleKind::max_value, std::move(limit)); }
// Both bounds are parsed by NumericLimit::of, min before max, since braced initializers are
// evaluated left to right.
Rule between(std::string min, std::string max) {
    return Rule(RuleKind::between, parameters::LimitRange{numeric::NumericLimit::of(std::move(min)),
                                                          numeric::NumericLimit::of(std::move(max))});
}
Rule multiple_of(std::string divisor) { return limited(RuleKind::multiple_of, std::move(divisor)); }
// Each call compiles its pattern once and panics on a pattern RE2 rejects.
Rule regex(std::string_view pattern) { return patterned(RuleKind::regex, pattern); }
Rule not_regex(std::string_view pattern) { return patterned(RuleKind::not_regex, pattern); }
// For contains and doesnt_contain, the only kinds of class Values.
Rule with_inputs(RuleKind kind, std::vector<decoded::Decoded> values) {
    return Rule(kind, parameters::Values{std::move(values)});
}

}  // namespace halvern::validation::rules
