#include <halvern/validation/rule_set.hpp>

#include <halvern/hash.hpp>
#include <halvern/json/parse.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rule_set_cases {

namespace rules = halvern::validation::rules;
using halvern::validation::FieldShape;
using halvern::validation::Rules;

// An account entry with a password of its own.
struct Account {
    static Rules rules() {
        return Rules().field("password", {rules::password_string()}).typed<halvern::hash::Password>("password");
    }
};
// A record that holds records of its own type.
struct Branch {
    static Rules rules() { return Rules().field("pin", {rules::password_string()}).each<Branch>("children"); }
};
// A list of passwords that may be null.
struct Vault {};
// A map whose entries each hold a password text.
struct Pins {};

}  // namespace rule_set_cases

template <>
struct halvern::validation::ShapeOf<rule_set_cases::Vault> {
    static FieldShape shape() {
        auto sensitive = std::make_shared<const FieldShape>(FieldShape{FieldShape::Sensitive{}});
        auto list = std::make_shared<const FieldShape>(FieldShape{FieldShape::List{sensitive}});
        return FieldShape{FieldShape::Nullable{list}};
    }
};
template <>
struct halvern::validation::ShapeOf<rule_set_cases::Pins> {
    static FieldShape shape() {
        auto leaf = std::make_shared<const FieldShape>(FieldShape{FieldShape::Leaf{{rules::password_string()}}});
        return FieldShape{FieldShape::Map{leaf}};
    }
};

namespace rule_set_cases {
namespace {

using halvern::validation::decoded::Decoded;
using halvern::validation::decoded::DecodedMap;

DecodedMap input(std::string_view text) { return *Decoded::from_json(*halvern::json::parse(text)).if_map(); }

std::vector<std::string> dotted(const std::vector<std::vector<std::string>>& paths) {
    std::vector<std::string> out;
    for (const auto& path : paths) {
        std::string key;
        for (const std::string& segment : path) key += (key.empty() ? "" : ".") + segment;
        out.push_back(key);
    }
    return out;
}

TEST(PasswordKeys, FollowNamesShapesAndTheInput) {
    const Rules password = Rules()
                               .field("password", {rules::required(), rules::password_string()})
                               .typed<halvern::hash::Password>("password");
    const Rules codes = Rules().each_value("codes", {rules::password_string()});
    const Rules users = Rules().each<Account>("users");
    const Rules dotted_name = Rules().field("account.pin", {rules::password_string()});
    const Rules aliased = Rules().field("secret", {rules::password_string()}).alias("secret", "pass");
    const Rules vault = Rules().typed<Vault>("vault");
    const Rules pins = Rules().typed<Pins>("pins");
    const Rules profile = Rules().typed<Account>("profile");
    const Rules tree = Rules().typed<Branch>("tree");
    struct Case {
        const Rules* set;
        std::string_view input;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        // The field's own key once, whether its value or only its confirmation came.
        {&password, R"({"password": "a", "password_confirmation": "a"})", {"password"}},
        {&password, R"({"password_confirmation": "a"})", {"password"}},
        {&password, R"({"name": "a"})", {}},
        // Entry passwords, below the value and below its confirmation.
        {&codes, R"({"codes": ["a", "b"], "codes_confirmation": ["a", "b"]})",
         {"codes.0", "codes.1", "codes_confirmation.0", "codes_confirmation.1"}},
        {&users, R"({"users": [{"password": "a"}, {"name": "n", "password": "b"}]})", {"users.0.password", "users.1.password"}},
        // A dotted name reaches its key through the input, its confirmation alone included.
        {&dotted_name, R"({"account": {"pin": "1"}})", {"account.pin"}},
        {&dotted_name, R"({"account": {"pin_confirmation": "1"}})", {"account.pin"}},
        {&dotted_name, R"({"account": "x"})", {}},
        {&aliased, R"({"pass": "x"})", {"pass"}},
        {&vault, R"({"vault": null})", {}},
        {&vault, R"({"vault": ["a", "b"]})", {"vault.0", "vault.1"}},
        {&pins, R"({"pins": {"home": "1", "work": "2"}})", {"pins.home", "pins.work"}},
        // A value that has no entries where entries hold passwords is a password key itself.
        {&pins, R"({"pins": ["1"]})", {"pins"}},
        {&profile, R"({"profile": "text"})", {"profile"}},
        {&profile, R"({"profile": {"password": "p"}})", {"profile.password"}},
        {&tree, R"({"tree": {"pin": "1", "children": [{"pin": "2", "children": [{"pin": "3"}]}]}})",
         {"tree.pin", "tree.children.0.pin", "tree.children.0.children.0.pin"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dotted(c.set->password_keys(input(c.input))), c.expected) << c.input;
    }
}

}  // namespace
}  // namespace rule_set_cases
