#include <halvern/validation/messages.hpp>
#include <halvern/validation/rules/collection.hpp>

#include <gtest/gtest.h>

namespace {

namespace rules = halvern::validation::rules;
using halvern::validation::decoded::Decoded;
using halvern::validation::decoded::DecodedMap;
using halvern::validation::decoded::List;

Decoded map_of(std::vector<std::pair<std::string, Decoded>> entries) {
    DecodedMap map;
    for (auto& [key, value] : entries) map.insert(key, std::move(value));
    return Decoded(std::move(map));
}

std::string_view key_of(const rules::Outcome& outcome) { return outcome ? outcome->key : std::string_view("pass"); }

TEST(ListRule, NeedsAListOrAMapKeyedInOrder) {
    const Decoded ordered = map_of({{"0", "a"}, {"1", "b"}});
    const Decoded shuffled = map_of({{"1", "a"}, {"0", "b"}});
    const Decoded empty = map_of({});
    const Decoded text("a");
    const Decoded list(List{"a"});
    const std::pair<const Decoded*, bool> cases[] = {
        {&ordered, true}, {&shuffled, false}, {&empty, true}, {&text, false}, {&list, true}};
    for (const auto& [value, passes] : cases) {
        EXPECT_EQ(rules::list({value, *value}).has_value(), !passes);
    }
    EXPECT_EQ(key_of(rules::list({nullptr, ordered})), "list");
    EXPECT_EQ(key_of(rules::list({nullptr, list})), "pass");
}

TEST(ItemRules, CountItemsAndRefuseNonCollections) {
    const Decoded three(List{"a", "b", "c"});
    const Decoded text("abc");
    auto refused = rules::max_items({&three, three}, 2);
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, (rules::Failure{"max_items", {{"max", "2"}}, false}));
    auto plain = rules::max_items({&text, text}, 2);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, (rules::Failure{"array", {}, true}));
    EXPECT_EQ(halvern::validation::messages::default_message(plain->key), "The :attribute field must be an array.");
    EXPECT_EQ(key_of(rules::min_items({&three, three}, 3)), "pass");
    EXPECT_EQ(key_of(rules::min_items({&three, three}, 4)), "min_items");
    EXPECT_EQ(key_of(rules::min_items({nullptr, text}, 1)), "array");
}

TEST(KeyRules, ListUnexpectedAndMissingKeys) {
    const Decoded person = map_of({{"name", "Ann"}, {"role", "admin"}});
    const std::vector<std::string> allowed{"name", "email"};
    auto unexpected = rules::allowed_keys({&person, person}, allowed);
    ASSERT_TRUE(unexpected);
    EXPECT_EQ(unexpected->parameters,
              (std::vector<std::pair<std::string, std::string>>{{"values", "name, email"}, {"unexpected", "role"}}));
    const Decoded text("x");
    auto keyless = rules::allowed_keys({&text, text}, allowed);
    ASSERT_TRUE(keyless);
    EXPECT_EQ(keyless->parameters[1].second, "");

    const Decoded one(List{"a"});
    EXPECT_EQ(key_of(rules::required_keys({&one, one}, std::vector<std::string>{"0"})), "pass");
    auto missing = rules::required_keys({&one, one}, std::vector<std::string>{"id"});
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, (rules::Failure{"required_keys", {{"values", "id"}}, false}));
}

TEST(ContainRules, LookAtTheItems) {
    const Decoded text("a");
    const Decoded tags(List{"a", "b"});
    const std::vector<Decoded> a{"a"};
    const std::vector<Decoded> ac{"a", "c"};
    EXPECT_EQ(key_of(rules::contains({&text, text}, a)), "contains");
    EXPECT_EQ(key_of(rules::contains({&tags, tags}, a)), "pass");
    EXPECT_EQ(key_of(rules::contains({&tags, tags}, ac)), "contains");
    EXPECT_EQ(key_of(rules::doesnt_contain({&text, text}, a)), "pass");
    auto found = rules::doesnt_contain({&tags, tags}, ac);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (rules::Failure{"doesnt_contain", {{"values", "a, c"}}, false}));
}

TEST(DistinctRule, RefusesRepeatedItemsOrValues) {
    const Decoded repeated(List{"a", "b", "a"});
    const Decoded unique(List{"a", "b"});
    const Decoded values = map_of({{"x", "1"}, {"y", "1"}});
    const Decoded number(halvern::json::Number::from_valid_text("3"));
    EXPECT_EQ(key_of(rules::distinct({nullptr, repeated})), "distinct");
    EXPECT_EQ(key_of(rules::distinct({nullptr, unique})), "pass");
    EXPECT_EQ(key_of(rules::distinct({nullptr, values})), "distinct");
    auto refused = rules::distinct({nullptr, number});
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->plain);
    EXPECT_EQ(refused->key, "array");
}

}  // namespace
