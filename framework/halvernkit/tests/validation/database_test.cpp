#include <halvern/validation/database.hpp>

#include "model/relation/fixtures.hpp"

#include <halvern/http/request.hpp>
#include <halvern/validation/validator.hpp>

#include <gtest/gtest.h>

namespace halvern::model::fakes {
namespace {

namespace rules = validation::rules;
using validation::Rules;
using validation::Validator;
using validation::database::Unique;
using validation::decoded::DecodedMap;

class UniqueRule : public RelationDatabase {
protected:
    Result<Validator> check(const Rules& set, std::string email) {
        DecodedMap input;
        input.insert("email", std::move(email));
        statements();
        // A request stands in for the form's: the rule only asks for it when it ignores a row.
        http::request::Request request;
        return run(validation::validate(set, nullptr, input, {}, &request));
    }
};

TEST_F(UniqueRule, LooksTheValueUpOnceAndNotAfterAnotherFailure) {
    seed(1, 0);  // u1@x
    const Rules set = Rules().field("email", {rules::required(), rules::max(8), Unique::on("users", "email").into_rule()});
    auto taken = check(set, "u1@x");
    ASSERT_TRUE(taken) << taken.error().to_string();
    EXPECT_EQ(taken->failures(), (Validator::Failures{{"email", {"The email has already been taken."}}}));
    EXPECT_EQ(statements(), (std::vector<std::string>{
                                "select exists(select * from `users` where `email` = ?) as `exists`"}));
    auto fresh = check(set, "new@x");
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->failures().empty());
    DecodedMap huge;
    huge.insert("email", validation::decoded::Decoded(json::Number::from_valid_text("18446744073709551615")));
    auto beyond = run(validation::validate(Rules().field("email", {Unique::on("users", "email").into_rule()}), nullptr, huge, {},
                                           nullptr));
    ASSERT_TRUE(beyond);
    EXPECT_TRUE(beyond->failures().empty());
    auto too_long = check(set, "much-too-long@x");
    ASSERT_TRUE(too_long);
    EXPECT_EQ(too_long->failures().front().second.size(), 1U);
    EXPECT_TRUE(statements().empty());
}

TEST_F(UniqueRule, LeavesOutTheIgnoredRowAndRefusesBadNames) {
    seed(1, 0);
    const Rules own = Rules().field("email", {Unique::on("users", "email").ignore_id("1").message("Taken: :attribute.").into_rule()});
    auto mine = check(own, "u1@x");
    ASSERT_TRUE(mine);
    EXPECT_TRUE(mine->failures().empty());
    EXPECT_EQ(statements(), (std::vector<std::string>{
                                "select exists(select * from `users` where `email` = ? and `id` is not ?) as `exists`"}));
    const Rules other = Rules().field("email", {Unique::on("users", "email").ignore_id("2").message("Taken: :attribute.").into_rule()});
    auto theirs = check(other, "u1@x");
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->failures(), (Validator::Failures{{"email", {"Taken: email."}}}));

    for (std::string_view column : {"e mail", "email;", "a.b.c"}) {
        const Rules bad = Rules().field("email", {Unique::on("users", std::string(column)).into_rule()});
        auto refused = check(bad, "u1@x");
        ASSERT_FALSE(refused) << column;
        EXPECT_EQ(refused.error().to_string(),
                  fmt::format("`{}` isn't a table or column name for a database validation rule", column));
    }
    EXPECT_TRUE(statements().empty());
    const Rules qualified = Rules().field("email", {Unique::on("main.users", "email").into_rule()});
    EXPECT_TRUE(check(qualified, "u1@x"));
}

}  // namespace
}  // namespace halvern::model::fakes
