/*
 * Drives the validation run end to end: each test builds a Rules set with the chained builder,
 * feeds a DecodedMap through run, and compares the Validator's failures map, its stopped list or
 * its alias resolution against exact text, or checks the error that fails the whole run. input_of
 * and run are the shared helpers, and run awaits the validate task synchronously through
 * testkit::run. CountingLookup is a database rule whose call count shows whether lookups were
 * reached.
 */
#include <halvern/validation/validator.hpp>

#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

namespace rules = halvern::validation::rules;
using halvern::json::Number;
using halvern::validation::FailedKeys;
using halvern::validation::FieldContext;
using halvern::validation::Rules;
using halvern::validation::Validator;
using halvern::validation::decoded::Decoded;
using halvern::validation::decoded::DecodedMap;
using Failures = Validator::Failures;

// Takes the pairs by value so each Decoded can be moved into the map instead of copied.
DecodedMap input_of(std::vector<std::pair<std::string, Decoded>> entries) {
    DecodedMap map;
    for (auto& [key, value] : entries) map.insert(key, std::move(value));
    return map;
}

// failed defaults to no reader marks. The null arguments leave no request available, so a rule
// that calls context.request gets an error back.
halvern::Result<Validator> run(const Rules& set, const DecodedMap& input, const FailedKeys& failed = {}) {
    return halvern::testkit::run(halvern::validation::validate(set, nullptr, input, failed, nullptr));
}

// Counts its checks and finds every value taken.
struct CountingLookup final : rules::DatabaseRule {
    // Held through a shared_ptr so every copy of the rule bumps the one counter the test reads
    // after the run.
    std::shared_ptr<std::atomic<int>> checks = std::make_shared<std::atomic<int>>(0);
    std::string describe() const override { return "CountingLookup"; }
    halvern::task::Task<halvern::Result<std::optional<halvern::validation::messages::RuleMessage>>> check(
        const FieldContext&) const override {
        ++*checks;
        // Always reports a failure, so any call would also show up in failures, not only in the
        // counter.
        co_return halvern::validation::messages::RuleMessage::rule("unique");
    }
};

// title is absent and blank holds only whitespace, so required fails both and stops each field
// before string and max run. quiet is empty and nothing is a nullable null, so their other rules
// are skipped. strict is a non-nullable null and still gets no string failure.
TEST(ValidationRun, ImplicitRulesStopTheFieldAndOthersSkipAbsentAndBlankValues) {
    const Rules set = Rules()
                          .field("title", {rules::required(), rules::string(), rules::max(40)})
                          .field("blank", {rules::required(), rules::string(), rules::max(1)})
                          .field("quiet", {rules::string(), rules::max(1)})
                          .field("nothing", {rules::string()})
                          .nullable("nothing")
                          .field("strict", {rules::string()});
    // A raw null is no string's failure: the typed reading reports a null where text was needed.
    DecodedMap input = input_of({{"blank", " \t "}, {"quiet", ""}, {"nothing", nullptr}, {"strict", nullptr}});
    auto validator = run(set, input);
    ASSERT_TRUE(validator);
    EXPECT_EQ(validator->failures(), (Failures{{"title", {"The title field is required."}},
                                               {"blank", {"The blank field is required."}}}));
    // Lists the fields cut short by a failing implicit rule, in rule-set order.
    EXPECT_EQ(validator->stopped(), (std::vector<std::string>{"title", "blank"}));
}

// code holds the number 42, so string fails and bail ends the field: max(5) never adds a second
// message. email passes string but fails max(5), and because the field has already failed, the
// database rule isn't called.
TEST(ValidationRun, BailStopsAtTheFirstFailureAndLookupsSkipAFailedField) {
    CountingLookup lookup;
    const Rules set = Rules()
                          .field("code", {rules::string(), rules::bail(), rules::max(5)})
                          .field("email", {rules::string(), rules::max(5), rules::Rule::database(lookup)});
    DecodedMap input = input_of({{"code", Decoded(Number::from(42))}, {"email", "much-too-long"}});
    auto validator = run(set, input);
    ASSERT_TRUE(validator);
    EXPECT_EQ(validator->failures(), (Failures{{"code", {"The code field must be a string."}},
                                               {"email", {"The email field must not be greater than 5 characters."}}}));
    // Zero calls shows that the lookup was skipped, not run and then discarded.
    EXPECT_EQ(*lookup.checks, 0);
}

// email arrives under its second alias, so its failure is keyed mail_address and the message uses
// the label address. id and other come with reader marks: id gets only the uuid message, and
// other, which is absent, gets the required message.
TEST(ValidationRun, KeysAliasesAndTheReadersMarks) {
    const Rules set = Rules()
                          .field("email", {rules::required(), rules::email()})
                          .alias("email", "mail")
                          .alias("email", "mail_address")
                          .label("email", "address")
                          .field("id", {rules::required(), rules::uuid(), rules::max(36)})
                          .field("other", {rules::required(), rules::uuid()});
    DecodedMap input = input_of({{"mail_address", "nope"}, {"id", Decoded(Number::from(7))}});
    auto validator = run(set, input, {{"id", true}, {"other", false}});
    ASSERT_TRUE(validator);
    EXPECT_EQ(validator->failures(), (Failures{{"mail_address", {"The address field must be a valid email address."}},
                                               {"id", {"The id field must be a valid UUID."}},
                                               {"other", {"The other field is required."}}}));
    // Returns the alias the input actually used, not the first one declared.
    EXPECT_EQ(validator->resolve_alias("email"), "mail_address");
}

// Twelve hundred required fields checked against empty input yield exactly 1000 failures, so the
// run stops recording at that many keys.
TEST(ValidationRun, StopsAtAThousandKeysAndRefusesEntrySettingsWithoutEntryRules) {
    Rules set;
    for (int i = 0; i < 1200; ++i) set = std::move(set).field("f" + std::to_string(i), {rules::required()});
    auto full = run(set, DecodedMap());
    ASSERT_TRUE(full);
    EXPECT_EQ(full->failures().size(), 1000U);

    // entry_label on tags with no each or each_value rule is a configuration error. The run
    // returns an error with status 500 in place of field failures, so later is never reported.
    const Rules bad = Rules().field("tags", {rules::required()}).entry_label("tags", "tag").field("later", {rules::required()});
    auto refused = run(bad, DecodedMap());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "the `tags` field has list entry settings but no `each` or `each_value` rules");
    EXPECT_EQ(refused.error().status(), 500);
}

// each_value applies its rules to every list entry under the key tags.N. Entry 0 passes, entry 1
// exceeds max(2) and entry 2 is a number, so it fails string. typed<Address> checks the nested map
// with Address::rules under the prefix address., so Paris fails max(3) as address.city.
TEST(ValidationRun, EntriesAndNestedRecordsGetTheirOwnKeys) {
    struct Address {
        static Rules rules() { return Rules().field("city", {rules::required(), rules::max(3)}); }
    };
    const Rules set = Rules()
                          .field("tags", {rules::required()})
                          .each_value("tags", {rules::string(), rules::max(2)})
                          .typed<Address>("address");
    halvern::validation::decoded::List tags{"ok", "long", Decoded(Number::from(1))};
    DecodedMap input = input_of({{"tags", Decoded(std::move(tags))}, {"address", Decoded(input_of({{"city", "Paris"}}))}});
    auto validator = run(set, input);
    ASSERT_TRUE(validator);
    EXPECT_EQ(validator->failures(), (Failures{{"tags.1", {"The tags.1 field must not be greater than 2 characters."}},
                                               {"tags.2", {"The tags.2 field must be a string."}},
                                               {"address.city", {"The address.city field must not be greater than 3 characters."}}}));
}

TEST(ValidationRun, RulesThatNeedTheRequestFailTheRunWithoutOne) {
    struct NeedsRequest final : rules::DatabaseRule {
        std::string describe() const override { return "NeedsRequest"; }
        halvern::task::Task<halvern::Result<std::optional<halvern::validation::messages::RuleMessage>>> check(
            const FieldContext& context) const override {
            // The error names the rule and is returned as the check's result, which fails the
            // whole run rather than the field.
            auto request = context.request("unique");
            if (!request) co_return std::unexpected(std::move(request).error());
            co_return std::nullopt;
        }
    };
    const Rules set = Rules().field("email", {rules::Rule::database(NeedsRequest{})});
    // With the field absent the rule isn't reached, so the run succeeds even without a request.
    EXPECT_TRUE(run(set, DecodedMap()));
    auto failed = run(set, input_of({{"email", "a@b.example"}}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "the `unique` rule needs the request: validate with `Valid` or `request.validate()`");
}

// low is a decimal text just under 10 and still fails min_value, so no digit is rounded away.
// between includes both ends, so 1 and 10 pass. A Number built from 1.50 keeps two places, but
// loose has a leading space and fails. 1.505 has 3 places, inside 1 to 3. gt against an absent
// field fails and names it. The number 2 matches the text 2 in one_of. -12 fails digits(3), [1, 2
// isn't JSON, abc starts with ab, and abd differs from prefix.
TEST(RuleChecks, NumericTextAndComparisonRules) {
    const Rules set = Rules()
                          .field("low", {rules::min_value("10")})
                          .field("range", {rules::between("1", "10")})
                          .field("top", {rules::between("1", "10")})
                          .field("places", {rules::decimal(2)})
                          .field("loose", {rules::decimal(2)})
                          .field("spread", {rules::decimal_between(1, 3)})
                          .field("bigger", {rules::with_other(rules::RuleKind::gt, "absent")})
                          .field("choice", {rules::one_of({"1", "2"})})
                          .field("digits", {rules::digits(3)})
                          .field("doc", {rules::json()})
                          .field("prefix", {rules::with_texts(rules::RuleKind::starts_with, {"", "ab"})})
                          .field("again", {rules::with_other(rules::RuleKind::same, "prefix")});
    DecodedMap input = input_of({{"low", "9.99999999999999999999"},
                                 {"range", Decoded(Number::from(1))},
                                 {"top", Decoded(Number::from(10))},
                                 {"places", Decoded(Number::from_valid_text("1.50"))},
                                 {"loose", " 1.50"},
                                 {"spread", "1.505"},
                                 {"bigger", Decoded(Number::from(3))},
                                 {"choice", Decoded(Number::from(2))},
                                 {"digits", "-12"},
                                 {"doc", "[1, 2"},
                                 {"prefix", "abc"},
                                 {"again", "abd"}});
    auto validator = run(set, input);
    ASSERT_TRUE(validator);
    EXPECT_EQ(validator->failures(), (Failures{{"low", {"The low field must be at least 10."}},
                                               {"loose", {"The loose field must have 2 decimal places."}},
                                               {"bigger", {"The bigger field must be greater than absent."}},
                                               {"digits", {"The digits field must be 3 digits."}},
                                               {"doc", {"The doc field must be a valid JSON string."}},
                                               {"again", {"The again field must match prefix."}}}));
}

}  // namespace

namespace {

// status is closed, so reason and note become required and terms must be accepted, which no is
// not. unasked depends on a field that is missing and stays silent. coupon and status are both
// present, phone has neither email nor fax, and zip is absent while status is present. lone is
// present with an empty name list, which still fails, leaving a double space in the message.
TEST(ConditionalRules, DecideAgainstTheOtherFields) {
    using Kind = rules::RuleKind;
    const Rules set = Rules()
                          .field("reason", {rules::with_other_value(Kind::required_if, "status", "closed")})
                          .field("unasked", {rules::with_other_value(Kind::required_if, "absent", "x")})
                          .field("note", {rules::with_other_value(Kind::required_unless, "status", "open")})
                          .field("coupon", {rules::with_texts(Kind::prohibits, {"status"})})
                          .field("phone", {rules::with_texts(Kind::required_without, {"email", "fax"})})
                          .field("zip", {rules::with_texts(Kind::present_with, {"status"})})
                          .field("lone", {rules::with_texts(Kind::missing_with_all, {})})
                          .field("terms", {rules::with_other_value(Kind::accepted_if, "status", "closed")});
    DecodedMap input = input_of({{"status", "closed"}, {"coupon", "FREE"}, {"lone", "here"}, {"terms", "no"}});
    auto validator = run(set, input);
    ASSERT_TRUE(validator);
    EXPECT_EQ(validator->failures(),
              (Failures{{"reason", {"The reason field is required when status is closed."}},
                        {"note", {"The note field is required unless status is in open."}},
                        {"coupon", {"The coupon field prohibits status from being present."}},
                        {"phone", {"The phone field is required when email / fax is not present."}},
                        {"zip", {"The zip field must be present when status is present."}},
                        {"lone", {"The lone field must be missing when  are present."}},
                        {"terms", {"The terms field must be accepted when status is closed."}}}));
}

}  // namespace
