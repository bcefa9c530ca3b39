/*
 * Compiles two create blueprints for SQLite and runs the statements on a temporary database to
 * show the tables enforce what the blueprints declare. statements compiles one Create plan and
 * collects its SQL. tables builds users and then posts, whose foreign key references users.
 * create_and_use executes the statements in that order, then uses real rows to check the unique
 * index, the check constraint, the foreign key, defaults, a virtual column and cascade delete.
 */
#include <halvern/db/neutral/query.hpp>
#include <halvern/db/schema/compile.hpp>
#include <halvern/testkit/run.hpp>

#include <halvern/testkit/temp_database.hpp>

namespace halvern::db::schema::compile {
namespace {

using blueprint::Blueprint;
using builder::expr::col;
using builder::expr::CompareOp;

class DdlOnSqlite : public testkit::TempDatabase {};

// Builds the blueprint, compiles a Create plan for SQLite and reads each step as a plain
// statement; a compile failure is reported and yields an empty list.
std::vector<std::string> statements(Blueprint blueprint) {
    auto steps = compile::compile(ChangePlan{ChangePlan::Create{std::move(blueprint).build()}}, backend::Dialect::sqlite);
    EXPECT_TRUE(steps) << steps.error().to_string();
    std::vector<std::string> sql;
    if (steps) {
        for (const PlanStep& step : *steps) sql.push_back(step.as<PlanStep::Statement>()->sql);
    }
    return sql;
}

std::vector<std::string> tables() {
    Blueprint users(identifier::TableName::parse("users"), 0);
    users.id();
    users.string("email").unique();
    std::vector<std::string> sql = statements(std::move(users));

    Blueprint posts(identifier::TableName::parse("posts"), 0);
    posts.id();
    // The constrained foreign_id references users(id), and cascade_on_delete lets deleting a user
    // remove its posts.
    posts.foreign_id("user_id").constrained().cascade_on_delete();
    posts.string("title").default_("it's");
    posts.integer("votes").default_(0);
    // double_votes is computed as votes times 2, so 4 votes read back as 8.
    posts.integer("double_votes").virtual_as(builder::expr::Expr::Binary{col("votes"), builder::expr::BinaryOp::multiply, builder::expr::Expr(2)});
    posts.timestamp("created_at").use_current();
    // Rows with negative votes are rejected by this check.
    posts.check("votes_positive", col("votes").compare(0, CompareOp::ge));
    for (std::string& statement : statements(std::move(posts))) sql.push_back(std::move(statement));
    return sql;
}

task::Task<void> create_and_use(AnyConnection db) {
    for (const std::string& sql : tables()) {
        auto done = co_await db.query(sql).execute_unprepared();
        EXPECT_TRUE(done) << sql << ": " << done.error().to_string();
    }
    auto user = co_await db.query("insert into users (email) values ('a@x')").execute();
    EXPECT_TRUE(user) << user.error().to_string();
    // A second identical email breaks the unique index on email.
    auto twice = co_await db.query("insert into users (email) values ('a@x')").execute();
    EXPECT_FALSE(twice) << "the unique index holds";
    auto post = co_await db.query("insert into posts (user_id, votes) values (1, 4)").execute();
    EXPECT_TRUE(post) << post.error().to_string();
    auto negative = co_await db.query("insert into posts (user_id, votes) values (1, -1)").execute();
    EXPECT_FALSE(negative) << "the check holds";
    // No user has id 7, so the foreign key rejects this row.
    auto orphan = co_await db.query("insert into posts (user_id) values (7)").execute();
    EXPECT_FALSE(orphan) << "the foreign key holds";

    using Row = std::tuple<std::string, std::int64_t, std::int64_t, bool>;
    // Only the post with 4 votes was inserted. Its title takes the default it's, showing the quote
    // was escaped, and use_current fills created_at.
    auto row = co_await db.query("select title, votes, double_votes, created_at is not null from posts")
                   .fetch_optional_as<Row>();
    EXPECT_TRUE(row) << row.error().to_string();
    EXPECT_EQ(row.value_or(std::nullopt), Row("it's", 4, 8, true));

    // Deleting every user cascades to posts, leaving none.
    auto cascade = co_await db.query("delete from users").execute();
    EXPECT_TRUE(cascade) << cascade.error().to_string();
    auto left = co_await db.query("select count(*) from posts").fetch_scalar<std::int64_t>();
    EXPECT_EQ(left.value_or(std::nullopt), 0);
}

TEST_F(DdlOnSqlite, CreatesTablesThatEnforceTheirBlueprints) {
    auto db = *manager()->connection("main");
    testkit::run(create_and_use(db));
}

}  // namespace
}  // namespace halvern::db::schema::compile
