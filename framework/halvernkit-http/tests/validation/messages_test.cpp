/*
 * Tests the validation message layer. It covers the table of default texts keyed by rule name, how
 * a RuleMessage fills its placeholders and chooses between custom and default texts, and how
 * numbers and decoded values are shown in messages. Every case compares a rendered string exactly,
 * so any change of wording in the table or the formatters shows up here.
 */
#include <halvern/validation/messages.hpp>

#include <halvern/json/number.hpp>
#include <halvern/validation/decoded.hpp>

#include <gtest/gtest.h>

namespace {

using halvern::validation::messages::default_message;

TEST(DefaultMessage, FollowsTheTableAndFallsBack) {
    // Keys match exactly: a change of case, a trailing space or the empty key falls back to the
    // generic invalid text.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"required", "The :attribute field is required."},
        {"Required", "The :attribute field is invalid."},
        {"", "The :attribute field is invalid."},
        {"required ", "The :attribute field is invalid."},
        {"current_password", "The password is incorrect."},
        {"min_value", "The :attribute field must be at least :min."},
        {"max_kilobytes", "The :attribute field must not be greater than :max kilobytes."},
        {"accepted", "The :attribute field must be accepted."},
        {"date", "The :attribute field must be a valid date."},
        {"datetime", "The :attribute field must be a valid date."},
        {"not_regex", "The :attribute field format is invalid."},
        {"exists", "The selected :attribute is invalid."},
        {"selected", "The selected :attribute is invalid."},
        {"allowed_keys", "The :attribute field must only contain the following keys: :values."},
    };
    for (const auto& [key, text] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(default_message(key), text);
    }
    // Pins the size of the table, so adding or removing an entry means updating this count.
    EXPECT_EQ(halvern::validation::messages::message_count(), 116u);
}

}  // namespace

namespace {

using halvern::validation::messages::attribute_label;
using halvern::validation::messages::Customisation;
using halvern::validation::messages::display_value;
using halvern::validation::messages::format_number;
using halvern::validation::messages::RuleMessage;

TEST(RuleMessage, FillsLabelsIndexesAndParameters) {
    // render takes the field key, an optional field customisation and an optional override text.
    EXPECT_EQ(RuleMessage::rule("string").render("name", nullptr, std::nullopt), "The name field must be a string.");
    // :attribute turns underscores into spaces, :Attribute also capitalises the first letter, and
    // :ATTRIBUTE upper-cases all of it.
    EXPECT_EQ(RuleMessage::custom(":attribute/:Attribute/:ATTRIBUTE").render("first_name", nullptr, std::nullopt),
              "first name/First name/FIRST NAME");
    // For a dotted key, :attribute keeps the key as written, :index is its numeric segment and
    // :position is that index plus one, so items.2.title gives 2 and 3.
    EXPECT_EQ(RuleMessage::custom(":attribute :index :position").render("items.2.title", nullptr, std::nullopt),
              "items.2.title 2 3");
    // Without a numeric segment :index stays literal, and so does an unknown placeholder.
    EXPECT_EQ(RuleMessage::custom(":index: :none :attribute").render("title", nullptr, std::nullopt), ":index: :none title");
    // :value is not taken as the start of :values, and it stays literal because no value parameter
    // is given; a second values parameter does not replace the first.
    EXPECT_EQ(RuleMessage::custom(":value :values").with("attribute", "x").with("values", "a, b").with("values", "c")
                  .render("tags", nullptr, std::nullopt),
              ":value a, b");
    // camelCase keys are split into lower-case words.
    EXPECT_EQ(attribute_label("firstName"), "first name");
}

TEST(RuleMessage, ChoosesBetweenOverrideAndFieldMessage) {
    const Customisation own{"e-mail", "Check :attribute."};
    const std::optional<std::string> override_text = "Override for :attribute.";
    // With plain() the field's own message wins over the override; without it the override wins,
    // and the label of the customisation replaces the key in both cases.
    EXPECT_EQ(RuleMessage::rule("string").plain().render("email", &own, override_text), "Check e-mail.");
    EXPECT_EQ(RuleMessage::rule("string").render("email", &own, override_text), "Override for e-mail.");
    // With no override, a specific rule keeps its default text and only takes the custom label.
    EXPECT_EQ(RuleMessage::rule("string").render("email", &own, std::nullopt), "The e-mail field must be a string.");
    // For the generic invalid rule the field's own message is used, and without a customisation
    // the default text applies.
    EXPECT_EQ(RuleMessage::rule("invalid").render("email", &own, std::nullopt), "Check e-mail.");
    EXPECT_EQ(RuleMessage::rule("invalid").render("email", nullptr, std::nullopt), "The email field is invalid.");
}

// 1e13 and 0.0001 stay in fixed notation, while 2e14, 1e20 and 1e-5 switch to exponent form; in
// these cases the exponent form has one fraction digit and a capital E, and negative zero keeps
// its sign.
TEST(FormatNumber, FixedInTheMiddleRangeElseExponent) {
    const std::pair<double, std::string_view> cases[] = {
        {5, "5"}, {0.1, "0.1"}, {123.456, "123.456"}, {1e13, "10000000000000"}, {0.0001, "0.0001"},
        {0.00001, "1.0E-5"}, {1e20, "1.0E20"}, {1.5e-7, "1.5E-7"}, {-2e14, "-2.0E14"}, {-0.0, "-0"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(format_number(value), text) << value;
    using halvern::validation::decoded::Decoded;
    // A null value shows as "empty" and a list as "array". Numbers drop trailing zeros, and a
    // large one takes the same exponent form that format_number gives.
    EXPECT_EQ(display_value(Decoded()), "empty");
    EXPECT_EQ(display_value(Decoded(halvern::validation::decoded::List{})), "array");
    EXPECT_EQ(display_value(Decoded(halvern::json::Number::from_valid_text("1.50"))), "1.5");
    EXPECT_EQ(display_value(Decoded(halvern::json::Number::from_valid_text("1e20"))), "1.0E20");
    EXPECT_EQ(display_value(Decoded(halvern::json::Number::from_valid_text("12"))), "12");
}

}  // namespace
