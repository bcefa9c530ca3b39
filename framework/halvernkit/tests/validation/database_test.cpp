/*
 * Tests the `Unique` validation rule against a relation fixture that records the SQL it runs. The
 * tests check that the rule queries once and only after the earlier rules pass, converts the input
 * to the column's type before querying, and leaves out a row ignored by id or by route. They also
 * check that it adds route-filter conditions and refuses malformed names. A separate test compiles
 * `lookup_query` for each dialect and checks `sendable`. `statements()` returns and clears what
 * was recorded, so each expectation sees only the queries since the last call.
 */
#include <halvern/validation/database.hpp>

#include "model/relation/fixtures.hpp"

#include <halvern/db/builder/compile.hpp>
#include <halvern/db/builder/execute/operation.hpp>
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
    // Builds input holding only `email` and discards earlier recorded statements, so that the
    // caller sees only this validation's queries.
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
    // `max(8)` comes before `Unique`, so a value longer than eight characters fails there and the
    // lookup never runs.
    const Rules set = Rules().field("email", {rules::required(), rules::max(8), Unique::on("users", "email").into_rule()});
    // `u1@x` is seeded, so the exists query returns true and the field fails.
    auto taken = check(set, "u1@x");
    ASSERT_TRUE(taken) << taken.error().to_string();
    EXPECT_EQ(taken->failures(), (Validator::Failures{{"email", {"The email has already been taken."}}}));
    EXPECT_EQ(statements(), (std::vector<std::string>{
                                "select exists(select * from `users` where `email` = ?) as `exists`"}));
    // `new@x` is not seeded, so the lookup finds nothing and no failure is recorded.
    auto fresh = check(set, "new@x");
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->failures().empty());
    DecodedMap huge;
    // The input is 2^64−1, the largest unsigned 64-bit number, given against a text column. The
    // rule records no failure for it.
    huge.insert("email", validation::decoded::Decoded(json::Number::from_valid_text("18446744073709551615")));
    // No request is given here. That is accepted because this rule neither ignores a row nor
    // filters by the request.
    auto beyond = run(validation::validate(Rules().field("email", {Unique::on("users", "email").into_rule()}), nullptr, huge, {},
                                           nullptr));
    ASSERT_TRUE(beyond);
    EXPECT_TRUE(beyond->failures().empty());
    auto too_long = check(set, "much-too-long@x");
    ASSERT_TRUE(too_long);
    // Only `max` fails, so the field carries exactly one message and `Unique` adds none.
    EXPECT_EQ(too_long->failures().front().second.size(), 1U);
    // No statement was recorded: the lookup is skipped once an earlier rule has failed.
    EXPECT_TRUE(statements().empty());
}

TEST_F(UniqueRule, ReadsTheValueAsTheColumnsTypeBeforeAnyQuery) {
    using validation::decoded::Decoded;
    using validation::decoded::List;
    seed(1, 1);  // u1@x, and a post of user 1
    // Filled per case with the table and the field through `fmt::runtime`, because the template is
    // not a compile-time format string.
    const std::string one_query = "select exists(select * from `{}` where `{}` = ?) as `exists`";
    struct Case {
        rules::Rule rule;
        std::string field;
        Decoded value;
        Validator::Failures failures;
        std::string table;  // empty: no query runs
    };
    // Integer column `posts.user_id`: "abc" fails as not an integer without a query. " 1 " is read
    // as 1 and matches user 1's post. The number 2 runs the lookup and finds nothing. String
    // column email: the number 5 and a one-item list both fail as not a string without a query,
    // and an absent value passes untouched. On users.id, the number 1 finds user 1.
    const std::vector<Case> cases = {
        {Unique::model<halvern::model::fakes::relations::Article>("user_id").into_rule(), "user_id", Decoded("abc"),
         {{"user_id", {"The user id field must be an integer."}}}, ""},
        {Unique::model<halvern::model::fakes::relations::Article>("user_id").into_rule(), "user_id", Decoded(" 1 "),
         {{"user_id", {"The user id has already been taken."}}}, "posts"},
        {Unique::model<halvern::model::fakes::relations::Article>("user_id").into_rule(), "user_id",
         Decoded(json::Number::from_valid_text("2")), {}, "posts"},
        {Unique::model<halvern::model::fakes::User>("email").into_rule(), "email", Decoded(json::Number::from_valid_text("5")),
         {{"email", {"The email field must be a string."}}}, ""},
        {Unique::model<halvern::model::fakes::User>("email").into_rule(), "email", Decoded("u1@x"),
         {{"email", {"The email has already been taken."}}}, "users"},
        {Unique::model<halvern::model::fakes::User>("email").into_rule(), "email", Decoded(), {}, ""},
        {Unique::on("users", "email").into_rule(), "email", Decoded(List{Decoded("u1@x")}),
         {{"email", {"The email field must be a string."}}}, ""},
        {Unique::on("users", "id").into_rule(), "id", Decoded(json::Number::from_valid_text("1")),
         {{"id", {"The id has already been taken."}}}, "users"},
    };
    for (const Case& c : cases) {
        DecodedMap input;
        input.insert(c.field, c.value);
        // Validated without a request, since none of these rules ignores a row or filters by the
        // request.
        auto checked = run(validation::validate(Rules().field(c.field, {c.rule}), nullptr, input, {}, nullptr));
        ASSERT_TRUE(checked) << checked.error().to_string();
        EXPECT_EQ(checked->failures(), c.failures) << c.field;
        std::vector<std::string> expected;
        // Expects one lookup filled with the case's table and field, or no statement when the
        // table is empty.
        if (!c.table.empty()) expected.push_back(fmt::format(fmt::runtime(one_query), c.table, c.field));
        EXPECT_EQ(statements(), expected) << c.field;
    }
}

TEST_F(UniqueRule, LeavesOutTheIgnoredRowAndRefusesBadNames) {
    seed(1, 0);
    // Ignoring id 1, the owner of `u1@x`, leaves no other matching row, so the value passes.
    const Rules own = Rules().field("email", {Unique::on("users", "email").ignore_id("1").message("Taken: :attribute.").into_rule()});
    auto mine = check(own, "u1@x");
    ASSERT_TRUE(mine);
    EXPECT_TRUE(mine->failures().empty());
    // The extra clause is the null-safe `is not` form that the dialect test below expects for
    // SQLite.
    EXPECT_EQ(statements(), (std::vector<std::string>{
                                "select exists(select * from `users` where `email` = ? and `id` is not ?) as `exists`"}));
    // Ignoring id 2 still leaves user 1 matching. The custom message fails with `:attribute`
    // replaced by the field name.
    const Rules other = Rules().field("email", {Unique::on("users", "email").ignore_id("2").message("Taken: :attribute.").into_rule()});
    auto theirs = check(other, "u1@x");
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->failures(), (Validator::Failures{{"email", {"Taken: email."}}}));

    // A space, a semicolon and two dots each make the whole validation return an error, not a
    // field failure, and no SQL runs.
    for (std::string_view column : {"e mail", "email;", "a.b.c"}) {
        const Rules bad = Rules().field("email", {Unique::on("users", std::string(column)).into_rule()});
        auto refused = check(bad, "u1@x");
        ASSERT_FALSE(refused) << column;
        EXPECT_EQ(refused.error().to_string(),
                  fmt::format("`{}` isn't a table or column name for a database validation rule", column));
    }
    EXPECT_TRUE(statements().empty());
    // A table qualified by one dot, such as `main.users`, is accepted.
    const Rules qualified = Rules().field("email", {Unique::on("main.users", "email").into_rule()});
    EXPECT_TRUE(check(qualified, "u1@x"));
}


TEST_F(UniqueRule, LeavesOutTheRouteRowAndAddsTheRequestsConditions) {
    seed(1, 0);
    std::vector<std::string> asked;
    // Records which route parameter it was asked for, and resolves it to row 1 of column `id`.
    auto resolver = [&asked](http::request::Request&, std::string parameter) -> task::Task<Result<validation::database::RouteRow>> {
        asked.push_back(parameter);
        co_return validation::database::RouteRow{db::neutral::value::Value(std::int64_t{1}), "id"};
    };
    // The route's row, user 1, is left out the same way as with `ignore_id`, so `u1@x` passes.
    const Rules own = Rules().field("email", {Unique::on("users", "email").ignore_route("user", resolver).into_rule()});
    auto mine = check(own, "u1@x");
    ASSERT_TRUE(mine) << mine.error().to_string();
    EXPECT_TRUE(mine->failures().empty());
    EXPECT_EQ(asked, (std::vector<std::string>{"user"}));
    EXPECT_EQ(statements(), (std::vector<std::string>{
                                "select exists(select * from `users` where `email` = ? and `id` is not ?) as `exists`"}));

    // The request-derived condition `id = 99` matches no seeded user, so even a taken email
    // passes.
    auto none = [](http::request::Request&) -> task::Task<Result<db::builder::expr::Condition>> {
        co_return db::builder::expr::col("id").eq(std::int64_t{99});
    };
    const Rules filtered = Rules().field("email", {Unique::on("users", "email").route_filter(none).into_rule()});
    auto passes = check(filtered, "u1@x");
    ASSERT_TRUE(passes);
    EXPECT_TRUE(passes->failures().empty());
    EXPECT_EQ(statements(), (std::vector<std::string>{
                                "select exists(select * from `users` where `email` = ? and `id` = ?) as `exists`"}));

    // The resolver's error becomes the validation's error, with its own message, rather than a
    // field failure.
    auto failing = [](http::request::Request&, std::string) -> task::Task<Result<validation::database::RouteRow>> {
        co_return std::unexpected(error::Error::internal("no such post"));
    };
    const Rules broken = Rules().field("email", {Unique::on("users", "email").ignore_route("post", failing).into_rule()});
    auto refused = check(broken, "u1@x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "no such post");
    DecodedMap input;
    input.insert("email", "u1@x");
    // The same filtered rule without a request errors out before any query, because the filter
    // needs the request.
    auto alone = run(validation::validate(filtered, nullptr, input, {}, nullptr));
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error().to_string(), "the `unique` rule needs the request: validate with `Valid` or `request.validate()`");
    // Covers both the failing resolver and the missing request: neither one ran a query.
    EXPECT_TRUE(statements().empty());
}

TEST(UniqueQuery, WritesEachDialectsSearch) {
    using db::backend::Dialect;
    using db::neutral::value::Value;
    using validation::database::IgnoredRow;
    // A lookup built directly, with no model, so that only the SQL text is compiled and nothing
    // runs.
    validation::database::Lookup lookup;
    lookup.table = "users";
    lookup.column = "email";
    struct Case {
        std::optional<IgnoredRow> ignored;
        Dialect dialect;
        std::string sql;
    };
    // `by_user` differs only in its third field, and its expected SQL casts the column to text
    // before comparing. The fourth field is the one set for a route's row below.
    const IgnoredRow by_id{"id", Value("7"), false, false};
    const IgnoredRow by_user{"uid", Value("42"), true, false};
    // The exclusion is null-safe in every dialect: `is distinct from`, `not (<=>)`, and `is not`.
    // A row whose key column is NULL therefore still counts as a match instead of being dropped by
    // a plain `!=`.
    const std::vector<Case> cases = {
        {std::nullopt, Dialect::postgresql, R"(select exists(select * from "users" where "email" = $1) as "exists")"},
        {std::nullopt, Dialect::mysql, "select exists(select * from `users` where `email` = ?) as `exists`"},
        {by_id, Dialect::postgresql,
         R"(select exists(select * from "users" where "email" = $1 and "id" is distinct from $2) as "exists")"},
        {by_id, Dialect::mysql, "select exists(select * from `users` where `email` = ? and not (`id` <=> ?)) as `exists`"},
        {by_id, Dialect::mariadb, "select exists(select * from `users` where `email` = ? and not (`id` <=> ?)) as `exists`"},
        {by_id, Dialect::sqlite, "select exists(select * from `users` where `email` = ? and `id` is not ?) as `exists`"},
        {by_user, Dialect::postgresql,
         R"(select exists(select * from "users" where "email" = $1 and cast("uid" as text) is distinct from $2) as "exists")"},
        {by_user, Dialect::mysql,
         "select exists(select * from `users` where `email` = ? and not (cast(`uid` as char) <=> ?)) as `exists`"},
        {by_user, Dialect::mariadb,
         "select exists(select * from `users` where `email` = ? and not (cast(`uid` as char) <=> ?)) as `exists`"},
        {by_user, Dialect::sqlite,
         "select exists(select * from `users` where `email` = ? and cast(`uid` as text) is not ?) as `exists`"},
    };
    for (const Case& c : cases) {
        // Passes no extra conditions and compiles the query as an Exists operation. PostgreSQL
        // numbers its placeholders `$1` and `$2`, while the other dialects use `?`.
        auto query = validation::database::lookup_query(lookup, c.dialect, Value("a@x"), c.ignored, {});
        auto compiled = db::builder::compile::compile(c.dialect, db::builder::execute::Operation::Exists{query.query()});
        ASSERT_TRUE(compiled) << compiled.error().to_string();
        EXPECT_EQ(compiled->sql, c.sql) << static_cast<int>(c.dialect);
    }
    // A key PostgreSQL can't receive leaves no row out; a route's row is left out regardless.
    const IgnoredRow nul_id{"id", Value(std::string_view("a\0b", 3)), false, false};
    const IgnoredRow nul_route{"id", Value(std::string_view("a\0b", 3)), false, true};
    auto pg = [&](const IgnoredRow& row) {
        auto query = validation::database::lookup_query(lookup, Dialect::postgresql, Value("a@x"), row, {});
        return db::builder::compile::compile(Dialect::postgresql, db::builder::execute::Operation::Exists{query.query()})->sql;
    };
    // The key contains a NUL byte, which `sendable` refuses for PostgreSQL, so the clause is
    // dropped and only the email is bound.
    EXPECT_EQ(pg(nul_id), R"(select exists(select * from "users" where "email" = $1) as "exists")");
    // The same key marked as a route's row keeps the `is distinct from` clause.
    EXPECT_EQ(pg(nul_route),
              R"(select exists(select * from "users" where "email" = $1 and "id" is distinct from $2) as "exists")");

    const Value huge(std::uint64_t{18446744073709551615ULL});
    // 2^64−1 is refused for PostgreSQL and SQLite but accepted for MySQL and MariaDB. A string
    // with a NUL byte is refused for PostgreSQL and accepted for MySQL, and the small number 5 is
    // accepted for PostgreSQL.
    const std::vector<std::tuple<Dialect, Value, bool>> sendable = {
        {Dialect::postgresql, huge, false}, {Dialect::sqlite, huge, false}, {Dialect::mysql, huge, true},
        {Dialect::mariadb, huge, true},     {Dialect::postgresql, Value(std::string_view("a\0", 2)), false},
        {Dialect::mysql, Value(std::string_view("a\0", 2)), true}, {Dialect::postgresql, Value(std::uint64_t{5}), true},
    };
    for (const auto& [dialect, value, expected] : sendable) {
        EXPECT_EQ(validation::database::sendable(dialect, value), expected) << static_cast<int>(dialect);
    }
}

}  // namespace
}  // namespace halvern::model::fakes
