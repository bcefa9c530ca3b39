/*
 * Checks the numeric validation rules. Each check reads the field through `numeric()` and compares
 * it with bounds parsed earlier into optional `Numeric` values. It returns nothing when the rule
 * holds, or a `RuleMessage` that shows each parameter as its written text. A field that doesn't
 * read as a number fails with the `numeric` message for limits, between and order. `multiple_of`
 * and `decimal` report their own rule in that case. Decimal places are counted on the written text
 * of the input, not on its parsed value.
 */
#include "validation/checks/numeric.hpp"

#include <halvern/str/ascii.hpp>
#include <halvern/validation/validator.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace halvern::validation::checks {

namespace {

using messages::RuleMessage;
using rules::RuleKind;

// An empty part passes, so a missing whole or fraction part isn't rejected here; `Numeric::parse`
// decides whether such text is a number at all.
bool all_digits(std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return str::ascii::is_digit(c); });
}

}  // namespace

Outcome check_limit(const FieldContext& context, RuleKind kind, const rules::parameters::Limit& limit) {
    auto reading = context.value().numeric();
    if (!reading) return RuleMessage::rule("numeric").plain();
    // A bound that failed to parse is empty, and then the rule fails for every input while still
    // showing the bound's text.
    const std::optional<numeric::Numeric>& bound = limit.value.value;
    // Every kind other than `min_value` is checked as `max_value`.
    if (kind == RuleKind::min_value) {
        if (bound && *reading >= *bound) return std::nullopt;
        return RuleMessage::rule("min_value").with("min", limit.value.text);
    }
    if (bound && *reading <= *bound) return std::nullopt;
    return RuleMessage::rule("max_value").with("max", limit.value.text);
}

Outcome check_between(const FieldContext& context, const rules::parameters::LimitRange& range) {
    auto reading = context.value().numeric();
    if (!reading) return RuleMessage::rule("numeric").plain();
    const auto& low = range.min.value;
    const auto& high = range.max.value;
    // Both ends are inclusive: between 1 and 10, the value 10 passes and 10.5 fails; an unparsed
    // end fails every value.
    if (low && high && *low <= *reading && *reading <= *high) return std::nullopt;
    return RuleMessage::rule("between").with("min", range.min.text).with("max", range.max.text);
}

Outcome check_multiple_of(const FieldContext& context, const rules::parameters::Limit& divisor) {
    auto reading = context.value().numeric();
    // A non-numeric field or an unparsed divisor fails with the `multiple_of` message rather than
    // `numeric`.
    if (reading && divisor.value.value && reading->is_multiple_of(*divisor.value.value)) return std::nullopt;
    return RuleMessage::rule("multiple_of").with("value", divisor.value.text);
}

Outcome check_order(const FieldContext& context, RuleKind kind, const rules::parameters::Other& other) {
    auto reading = context.value().numeric();
    if (!reading) return RuleMessage::rule("numeric").plain();
    const std::string& key = other.field;
    std::optional<numeric::Numeric> compared;
    // An absent or non-numeric other field leaves `compared` empty, and the rule then fails.
    if (context.other_present(key)) compared = context.other_value(key).numeric();
    if (compared) {
        auto order = *reading <=> *compared;
        // Every kind other than `gt`, `gte` and `lt` is checked as `lte`.
        bool holds = kind == RuleKind::gt    ? order > 0
                     : kind == RuleKind::gte ? order >= 0
                     : kind == RuleKind::lt  ? order < 0
                                             : order <= 0;
        if (holds) return std::nullopt;
    }
    std::string label = context.label_of(key);
    // The message shows the other field's label unless it had a numeric reading. Then a raw number
    // shows through `display_value`, a raw string shows as typed, and without raw input the field
    // value's display is used.
    std::string shown = label;
    if (compared) {
        if (const decoded::Decoded* raw = context.other_raw(key)) {
            if (raw->if_number() != nullptr) shown = messages::display_value(*raw);
            else if (auto text = raw->string_value()) shown = std::string(*text);
        } else {
            shown = context.other_value(key).display();
        }
    }
    return RuleMessage::rule(kind_name(kind)).with("other", std::move(label)).with("value", std::move(shown));
}

Outcome check_decimal(const FieldContext& context, const rules::parameters::CountRange& places, bool ranged) {
    // Places 2 to 4 show as "2-4" when ranged; otherwise only `min` is shown, though the check
    // below still tests against both `min` and `max`.
    std::string shown = ranged ? fmt::format("{}-{}", places.min, places.max) : std::to_string(places.min);
    std::optional<std::string> text;
    // Raw input is read first so a JSON number keeps its written form and a string is taken as
    // given; without raw input the value's rule text is used.
    if (context.raw != nullptr) {
        if (const json::Number* number = context.raw->if_number()) text = number->text();
        else if (auto string = context.raw->string_value()) text = std::string(*string);
    } else {
        text = context.value().rule_text();
    }
    auto fail = [&] { return RuleMessage::rule("decimal").with("decimal", shown); };
    if (!text || !numeric::Numeric::parse(*text)) return fail();
    std::string_view body = *text;
    // For "-12.345" the sign is dropped, leaving whole part "12" and fraction "345", which is 3
    // places.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    std::size_t point = body.find('.');
    std::string_view whole = body.substr(0, point);
    // Text without a point has zero decimal places.
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : body.substr(point + 1);
    // Both parts must be plain digits, which rejects text that holds other characters, such as an
    // exponent, even if it parsed as a number.
    if (!all_digits(whole) || !all_digits(fraction) || fraction.size() < places.min || fraction.size() > places.max) {
        return fail();
    }
    return std::nullopt;
}

}  // namespace halvern::validation::checks
