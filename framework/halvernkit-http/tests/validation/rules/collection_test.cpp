/*
 * Tests the collection rules: list, minimum and maximum item counts, allowed and required keys,
 * contains, doesnt_contain and distinct. Each rule takes a pair made of the raw decoded input,
 * which may be null, and the typed field value. It returns an Outcome that is empty on a pass or
 * holds a Failure with a message key, parameters and a plain flag. key_of turns an outcome into
 * its key, or "pass", so each case reads as one comparison.
 */
#include <halvern/validation/messages.hpp>
#include <halvern/validation/rules/collection.hpp>

#include <gtest/gtest.h>

namespace {

namespace rules = halvern::validation::rules;
using halvern::validation::decoded::Decoded;
using halvern::validation::decoded::DecodedMap;
using halvern::validation::decoded::List;

// The list test depends on the map keeping insertion order, which is how it tells ordered keys
// from shuffled ones.
Decoded map_of(std::vector<std::pair<std::string, Decoded>> entries) {
    DecodedMap map;
    for (auto& [key, value] : entries) map.insert(key, std::move(value));
    return Decoded(std::move(map));
}

// The typed value of a field that has only its input.
halvern::validation::FieldValue as_typed(const Decoded& value) { return halvern::validation::FieldValue::input(value); }

std::string_view key_of(const rules::Outcome& outcome) { return outcome ? outcome->key : std::string_view("pass"); }

// A map passes only when its keys run 0, 1 and so on in insertion order; an empty map and a real
// list pass as well.
TEST(ListRule, NeedsAListOrAMapKeyedInOrder) {
    const Decoded ordered = map_of({{"0", "a"}, {"1", "b"}});
    const Decoded shuffled = map_of({{"1", "a"}, {"0", "b"}});
    const Decoded empty = map_of({});
    const Decoded text("a");
    const Decoded list(List{"a"});
    const std::pair<const Decoded*, bool> cases[] = {
        {&ordered, true}, {&shuffled, false}, {&empty, true}, {&text, false}, {&list, true}};
    for (const auto& [value, passes] : cases) {
        EXPECT_EQ(rules::list({value, as_typed(*value)}).has_value(), !passes);
    }
    // With no raw input the rule judges the typed value alone: a map fails even when its keys are
    // in order, while a real list passes.
    EXPECT_EQ(key_of(rules::list({nullptr, as_typed(ordered)})), "list");
    EXPECT_EQ(key_of(rules::list({nullptr, as_typed(list)})), "pass");
}

TEST(ItemRules, CountItemsAndRefuseNonCollections) {
    const Decoded three(List{"a", "b", "c"});
    const Decoded text("abc");
    // Too many items gives max_items with max as a parameter. A value that is not a collection
    // gives the array key with plain set, and its default message needs no parameters.
    auto refused = rules::max_items({&three, as_typed(three)}, 2);
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, (rules::Failure{"max_items", {{"max", "2"}}, false}));
    auto plain = rules::max_items({&text, as_typed(text)}, 2);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, (rules::Failure{"array", {}, true}));
    EXPECT_EQ(halvern::validation::messages::default_message(plain->key), "The :attribute field must be an array.");
    EXPECT_EQ(key_of(rules::min_items({&three, as_typed(three)}, 3)), "pass");
    EXPECT_EQ(key_of(rules::min_items({&three, as_typed(three)}, 4)), "min_items");
    // min_items also refuses text as not an array, even with no raw input.
    EXPECT_EQ(key_of(rules::min_items({nullptr, as_typed(text)}, 1)), "array");
}

TEST(KeyRules, ListUnexpectedAndMissingKeys) {
    const Decoded person = map_of({{"name", "Ann"}, {"role", "admin"}});
    const std::vector<std::string> allowed{"name", "email"};
    // The parameters hold the allowed keys and then the keys that were not allowed, each joined
    // with a comma and a space.
    auto unexpected = rules::allowed_keys({&person, as_typed(person)}, allowed);
    ASSERT_TRUE(unexpected);
    EXPECT_EQ(unexpected->parameters,
              (std::vector<std::pair<std::string, std::string>>{{"values", "name, email"}, {"unexpected", "role"}}));
    const Decoded text("x");
    auto keyless = rules::allowed_keys({&text, as_typed(text)}, allowed);
    ASSERT_TRUE(keyless);
    // A value without keys still fails, with an empty list of unexpected keys.
    EXPECT_EQ(keyless->parameters[1].second, "");

    const Decoded one(List{"a"});
    // A list's indexes count as keys, so "0" is present in a one-item list.
    EXPECT_EQ(key_of(rules::required_keys({&one, as_typed(one)}, std::vector<std::string>{"0"})), "pass");
    auto missing = rules::required_keys({&one, as_typed(one)}, std::vector<std::string>{"id"});
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, (rules::Failure{"required_keys", {{"values", "id"}}, false}));
}

TEST(ContainRules, LookAtTheItems) {
    const Decoded text("a");
    const Decoded tags(List{"a", "b"});
    const std::vector<Decoded> a{"a"};
    const std::vector<Decoded> ac{"a", "c"};
    // contains refuses anything that is not a collection and needs every given value.
    // doesnt_contain passes text and reports every forbidden value it was given, not only the ones
    // it found.
    EXPECT_EQ(key_of(rules::contains({&text, as_typed(text)}, a)), "contains");
    EXPECT_EQ(key_of(rules::contains({&tags, as_typed(tags)}, a)), "pass");
    EXPECT_EQ(key_of(rules::contains({&tags, as_typed(tags)}, ac)), "contains");
    EXPECT_EQ(key_of(rules::doesnt_contain({&text, as_typed(text)}, a)), "pass");
    auto found = rules::doesnt_contain({&tags, as_typed(tags)}, ac);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (rules::Failure{"doesnt_contain", {{"values", "a, c"}}, false}));
}

TEST(DistinctRule, RefusesRepeatedItemsOrValues) {
    const Decoded repeated(List{"a", "b", "a"});
    const Decoded unique(List{"a", "b"});
    const Decoded values = map_of({{"x", "1"}, {"y", "1"}});
    const Decoded number(halvern::json::Number::from_valid_text("3"));
    // distinct checks list items and also map values. A lone number is refused as not an array,
    // with plain set.
    EXPECT_EQ(key_of(rules::distinct({nullptr, as_typed(repeated)})), "distinct");
    EXPECT_EQ(key_of(rules::distinct({nullptr, as_typed(unique)})), "pass");
    EXPECT_EQ(key_of(rules::distinct({nullptr, as_typed(values)})), "distinct");
    auto refused = rules::distinct({nullptr, as_typed(number)});
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->plain);
    EXPECT_EQ(refused->key, "array");
}

}  // namespace
