/*
 * Checks a password field value: a non-string value fails with a single message, otherwise its
 * character count is compared to min and max and each enabled requirement must find at least one
 * match of its Unicode pattern.
 */
#include <halvern/validation/passwords.hpp>

#include <halvern/validation/field_value.hpp>
#include <halvern/validation/text.hpp>

#include <re2/re2.h>

namespace halvern::validation::passwords {

namespace {

// Patterns compile once on first use; the index follows the order of the requirements table in
// check, and any value above 2 gives numbers.
const RE2& pattern(int which) {
    static const RE2 mixed_case("(\\p{Ll}+.*\\p{Lu})|(\\p{Lu}+.*\\p{Ll})");
    static const RE2 letters("\\pL");
    static const RE2 symbols("\\p{Z}|\\p{S}|\\p{P}");
    static const RE2 numbers("\\pN");
    switch (which) {
        case 0: return mixed_case;
        case 1: return letters;
        case 2: return symbols;
        default: return numbers;
    }
}

}  // namespace

std::vector<messages::RuleMessage> PasswordRule::check(const FieldValue& value) const {
    using messages::RuleMessage;
    std::vector<RuleMessage> failures;
    auto password = value.as_str();
    if (!password) {
        failures.push_back(RuleMessage::rule("string").plain());
        return failures;
    }
    std::size_t count = text::char_count(*password);
    if (count < min) failures.push_back(RuleMessage::rule("min_length").with("min", std::to_string(min)));
    // An unset max means no upper bound, so only min is checked.
    if (max && count > *max) failures.push_back(RuleMessage::rule("max_length").with("max", std::to_string(*max)));
    // Order must match pattern(); PartialMatch finds a match anywhere, so "aB" meets mixed case.
    const std::pair<bool, std::string_view> requirements[] = {
        {mixed_case, "password_mixed_case"},
        {letters, "password_letters"},
        {symbols, "password_symbols"},
        {numbers, "password_numbers"},
    };
    int which = 0;
    for (const auto& [wanted, key] : requirements) {
        if (wanted && !RE2::PartialMatch(re2::StringPiece(password->data(), password->size()), pattern(which))) {
            failures.push_back(RuleMessage::rule(key));
        }
        ++which;
    }
    return failures;
}

}  // namespace halvern::validation::passwords
