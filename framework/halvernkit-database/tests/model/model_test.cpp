/*
 * These tests check the metadata the `Post` and `User` fixtures describe: names, table, key,
 * timestamps, column order and required flags. They check that each column reads its field as a
 * neutral value. They also check that typed column helpers build conditions and orderings, which
 * `where_sql` compiles to SQLite text with the bound values appended. `fresh_copy` is checked to
 * keep columns and connection while unloading relations, and static assertions pin the `Model`
 * concept and the key type.
 */
#include <halvern/db/builder/compile.hpp>
#include <halvern/model/model.hpp>

#include "model/fixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::model {
namespace {

using halvern::model::fakes::Post;
using halvern::model::fakes::User;
using db::builder::expr::Condition;
using db::builder::expr::Direction;
using db::neutral::Timestamp;
using db::neutral::value::Kind;
using db::neutral::value::Value;

// The SQLite text of a select of posts filtered by `condition`, with its bound values.
std::string where_sql(Condition condition) {
    db::Select select(db::builder::expr::Source::table("posts"));
    select.filter.push_back(std::move(condition));
    auto compiled = db::builder::compile::compile(db::backend::Dialect::sqlite, db::builder::execute::Operation::Select{std::move(select)});
    // A compile error comes back as text starting "error: ", so a failure shows up in the
    // EXPECT_EQ diff instead of aborting the test.
    if (!compiled) return "error: " + compiled.error().to_string();
    std::string out = compiled->sql;
    // Each bound value is appended after " | " in bind order. `= ?` with 5 thus reads "... = ? |
    // BigInteger(Some(5))".
    for (const auto& value : compiled->values) out += " | " + value.to_debug_string();
    return out;
}

TEST(ModelInfo, PostListsItsTenColumnsInOrderWithTheRequiredOnes) {
    const auto& info = Post::info();
    EXPECT_EQ(info.name, "Post");
    EXPECT_EQ(info.table, "posts");
    EXPECT_EQ(info.morph_name, "post");
    EXPECT_EQ(info.key.name, "id");
    EXPECT_EQ(info.route_key, "id");
    // An empty connection means the model is read through the default connection.
    EXPECT_FALSE(info.connection);
    ASSERT_TRUE(info.created_at && info.updated_at);
    EXPECT_EQ(info.created_at->column, "created_at");
    EXPECT_EQ(info.updated_at->column, "updated_at");
    std::vector<std::string> columns;
    std::vector<std::string> required;
    for (const auto& column : info.columns) {
        EXPECT_EQ(column.column, column.field);
        columns.emplace_back(column.column);
        if (column.required) required.emplace_back(column.column);
        // user_id is the only column with a relation, `author`; every other column must list none.
        EXPECT_EQ(column.relations, column.column == "user_id" ? std::vector<std::string_view>{"author"}
                                                                : std::vector<std::string_view>{})
            << column.column;
    }
    EXPECT_EQ(columns, (std::vector<std::string>{"id", "user_id", "title", "category", "excerpt", "body", "cover",
                                                 "published_at", "created_at", "updated_at"}));
    // id, cover, published_at and both timestamps are left out because they are not required on
    // create.
    EXPECT_EQ(required, (std::vector<std::string>{"user_id", "title", "category", "excerpt", "body"}));
}

TEST(ModelInfo, UserListsItsEightColumnsInOrderWithTheRequiredOnes) {
    const auto& info = User::info();
    EXPECT_EQ(info.name, "User");
    EXPECT_EQ(info.table, "users");
    EXPECT_EQ(info.morph_name, "user");
    std::vector<std::string> columns;
    std::vector<std::string> required;
    for (const auto& column : info.columns) {
        columns.emplace_back(column.column);
        if (column.required) required.emplace_back(column.column);
        EXPECT_TRUE(column.relations.empty());
    }
    EXPECT_EQ(columns, (std::vector<std::string>{"id", "name", "email", "email_verified_at", "password",
                                                 "remember_token", "created_at", "updated_at"}));
    EXPECT_EQ(required, (std::vector<std::string>{"name", "email", "password"}));
}

TEST(ModelInfo, TimestampSettersStoreIntoTheirFields) {
    Post post;
    // The setters reached through `info()` write into the model's own fields, as the next two
    // checks read back.
    Post::info().created_at->set(post, Timestamp{10, 1});
    Post::info().updated_at->set(post, Timestamp{20, 2});
    EXPECT_EQ(post.created_at, (Timestamp{10, 1}));
    EXPECT_EQ(post.updated_at, (Timestamp{20, 2}));
}

TEST(ModelInfo, ColumnValuesAreTheFieldsNeutralValues) {
    User user;
    user.id = 7;
    user.name = "Ada";
    user.password = hash::PasswordHash("$2y$10$hash");
    user.created_at = Timestamp{5, 0};
    struct Case {
        std::string_view column;
        Value expected;
    };
    const Case cases[] = {
        {"id", Value(std::int64_t{7})},
        {"name", Value("Ada")},
        {"email_verified_at", Value::null(Kind::timestamp)},
        {"password", Value("$2y$10$hash")},
        {"remember_token", Value::null(Kind::text)},
        {"created_at", Value(Timestamp{5, 0})},
    };
    for (const auto& c : cases) {
        const auto* column = User::info().find_column(c.column);
        ASSERT_NE(column, nullptr) << c.column;
        EXPECT_EQ(column->value(user), c.expected) << c.column;
    }
    Post post;
    post.cover = "cover.png";
    post.published_at = Timestamp{9, 0};
    EXPECT_EQ(Post::info().find_column("cover")->value(post), Value("cover.png"));
    EXPECT_EQ(Post::info().find_column("published_at")->value(post), Value(Timestamp{9, 0}));
    // A default-constructed post's user_id still reads with kind big_integer, whatever its value.
    EXPECT_EQ(Post::info().find_column("user_id")->value(post).kind(), Kind::big_integer);
}

TEST(Column, EqOnAnIntegerColumnCarriesTheTypedValue) {
    Condition condition = Post::columns::user_id.eq(5);
    const auto* typed = condition.as<Condition::Typed>();
    ASSERT_NE(typed, nullptr);
    // The typed tag holds the value as an int64 even though the literal passed was an int.
    ASSERT_NE(typed->tag.get<std::int64_t>(), nullptr);
    EXPECT_EQ(*typed->tag.get<std::int64_t>(), 5);
    EXPECT_EQ(where_sql(condition), R"(select * from `posts` where `posts`.`user_id` = ? | BigInteger(Some(5)))");
}

TEST(Column, EqOnTextCarriesAnOwnedCopy) {
    std::string title = "Hello";
    Condition condition = Post::columns::title.eq(std::string_view(title));
    // Changed after `eq`, yet the condition still holds "Hello", which shows it carries its own
    // copy.
    title = "changed";
    const auto* typed = condition.as<Condition::Typed>();
    ASSERT_NE(typed, nullptr);
    ASSERT_NE(typed->tag.get<std::string>(), nullptr);
    EXPECT_EQ(*typed->tag.get<std::string>(), "Hello");
    EXPECT_EQ(where_sql(condition), R"(select * from `posts` where `posts`.`title` = ? | Text(Some("Hello")))");
}

TEST(Column, EqWithAnAbsentValueIsANullTest) {
    // An absent optional compiles to `is null`, not `= ?` with a null bound value.
    EXPECT_EQ(where_sql(Post::columns::cover.eq(std::optional<std::string>())),
              R"(select * from `posts` where `posts`.`cover` is null)");
    EXPECT_EQ(where_sql(Post::columns::published_at.is_null().not_()),
              R"(select * from `posts` where `posts`.`published_at` is not null)");
}

TEST(Column, OrderingsAreMarkedNullableForOptionalFields) {
    auto published = Post::columns::published_at.desc();
    EXPECT_EQ(published.direction, Direction::desc);
    // published_at is optional, so its ordering is marked nullable; created_at is required and is
    // not.
    EXPECT_TRUE(published.nullable);
    EXPECT_EQ(published.expr.to_debug_string(), Post::columns::published_at.expr().to_debug_string());
    auto created = Post::columns::created_at.asc();
    EXPECT_EQ(created.direction, Direction::asc);
    EXPECT_FALSE(created.nullable);
}

TEST(Column, WhereKeyComparesTheKeyWithoutATag) {
    Condition condition = Post::where_key(std::int64_t{3});
    // `where_key` builds an untyped condition yet compiles to the same SQL and binding as a typed
    // `eq`.
    EXPECT_EQ(condition.as<Condition::Typed>(), nullptr);
    EXPECT_EQ(where_sql(condition), R"(select * from `posts` where `posts`.`id` = ? | BigInteger(Some(3)))");
}

TEST(Column, AccessorsReachTheField) {
    Post post;
    // `get_mut` returns a reference into the post, so assigning through it changes `post.title`
    // itself.
    Post::columns::title.get_mut(post) = "set";
    EXPECT_EQ(Post::columns::title.get(post), "set");
    EXPECT_EQ(post.title, "set");
}

TEST(Model, FreshCopyKeepsColumnsAndConnectionAndUnloadsRelations) {
    Post post;
    post.id = 4;
    post.title = "kept";
    post.set_connection(std::make_shared<const std::string>("other"));
    std::vector<User> author(1);
    ASSERT_TRUE(post.author.set_loaded(std::move(author), "Post::author"));
    Post copy = Post::fresh_copy(post);
    EXPECT_EQ(copy.id, 4);
    EXPECT_EQ(copy.title, "kept");
    ASSERT_TRUE(copy.connection_slot());
    EXPECT_EQ(*copy.connection_slot(), "other");
    // The copy's relation slot is unloaded but keeps its label; the original's loaded author is
    // untouched.
    EXPECT_FALSE(copy.author.is_loaded());
    EXPECT_EQ(copy.author.label(), "Post::author");
    EXPECT_TRUE(post.author.is_loaded());
}

// Compile-time checks that both fixtures satisfy `Model` and that Post's key is an int64.
static_assert(Model<Post>);
static_assert(Model<User>);
static_assert(std::is_same_v<KeyOf<Post>, std::int64_t>);

}  // namespace
}  // namespace halvern::model
