/*
 * Tests of `Create<M>` on a temporary SQLite file. They cover the check for missing required
 * columns, which runs before any statement, and insert with read-back, timestamps and events. They
 * also cover the order in which scope, set and base values win, the refusal of a read-only scope,
 * and `associate` with an existing or a new parent. The rest covers transaction rollback, quiet
 * creates, listener and step errors, and the insert plan each dialect gets. `new_user` and
 * `new_post` give creates that succeed as they are, so each test fails or changes only through
 * what it adds; `run_create` and `rows_of` wrap the coroutines that the fixture's `run` drives.
 */
#include <halvern/model/create.hpp>

#include <halvern/db/builder/compile.hpp>

#include "model/write_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace halvern::model::create {
namespace {

using halvern::model::fakes::Post;
using halvern::model::fakes::User;
using db::neutral::Timestamp;
using fakes::kCreatedPost;
using fakes::kCreatedUser;
using PostColumns = Post::columns;
using UserColumns = User::columns;

// The password goes in as plain text; the create stores a bcrypt hash of it.
Create<User> new_user(std::string email = "ada@example.com") {
    return User::create()
        .set(UserColumns::name, std::string_view("Ada"))
        .set(UserColumns::email, std::move(email))
        .set(UserColumns::password, hash::Password("secret"));
}

// Sets `user_id` and all four required text columns, so a test's failure comes only from what it
// overrides or adds.
Create<Post> new_post(std::int64_t user_id, std::string title = "Hello") {
    return Create<Post>::make()
        .set(PostColumns::user_id, user_id)
        .set(PostColumns::title, std::move(title))
        .set(PostColumns::category, std::string_view("notes"))
        .set(PostColumns::excerpt, std::string_view("short"))
        .set(PostColumns::body, std::string_view("long"));
}

// `run()` is called on an rvalue, so the create is consumed by running it.
template <class M>
task::Task<Result<M>> run_create(Create<M> create) {
    co_return co_await std::move(create).run();
}

// Callers use `value_or(99)`, so a failed count never matches the 0 or 1 a test expects.
task::Task<Result<std::uint64_t>> rows_of(std::string table) {
    auto count = db::builder::Builder::table(table).count();
    co_return co_await std::move(count);
}

class CreateOnSqlite : public fakes::WriteDatabase {};

// An input that writes the four text columns it has and records the ones it left out.
struct PostInput {
    std::optional<std::string> title, category, excerpt, body;
    // Set fields go in as values. Each unset one is recorded by column name through `leave_out`,
    // which the missing-column error later mentions.
    void write_values(write::PendingValues<Post>& values) const {
        const std::pair<const std::optional<std::string>*, Column<Post, std::string>> fields[] = {
            {&title, PostColumns::title}, {&category, PostColumns::category},
            {&excerpt, PostColumns::excerpt}, {&body, PostColumns::body}};
        for (const auto& [field, column] : fields) {
            if (*field) {
                values.set(column, write::ValueSource<std::string>(**field));
            } else {
                values.leave_out(std::string(column.name));
            }
        }
    }
};

struct MissingCase {
    const char* name;
    Create<Post> (*make)();
    const char* message;
};

TEST_F(CreateOnSqlite, NamesTheRequiredColumnsItLacks) {
    // Missing columns are named in column order: two are joined with "and", three with commas and
    // a final "and". `user_id` adds "(or `author`)" because `Post` declares `author` as the
    // relation for `user_id`. A left-out `Sometimes` field adds a hint, but the hint is dropped
    // once that column is set anyway.
    const MissingCase cases[] = {
        {"only category",
         [] { return Create<Post>::make().set(PostColumns::user_id, std::int64_t{1}).set(PostColumns::title, "t")
                  .set(PostColumns::excerpt, "e").set(PostColumns::body, "b"); },
         "can't create a `Post` without `category`"},
        {"two",
         [] { return Create<Post>::make().set(PostColumns::user_id, std::int64_t{1}).set(PostColumns::title, "t")
                  .set(PostColumns::body, "b"); },
         "can't create a `Post` without `category` and `excerpt`"},
        {"three, one with its relation",
         [] { return Create<Post>::make().set(PostColumns::title, "t").set(PostColumns::body, "b"); },
         "can't create a `Post` without `user_id` (or `author`), `category`, and `excerpt`"},
        {"left-out field that a create needs",
         [] { return Create<Post>::make().set(PostColumns::user_id, std::int64_t{1})
                  .fill(PostInput{"t", "c", std::nullopt, "b"}); },
         "can't create a `Post` without `excerpt`; the request left out the `Sometimes` field for `excerpt`, so "
         "declare a field that a create needs without `Sometimes`"},
        {"left-out field that is set anyway adds nothing",
         [] { return Create<Post>::make().fill(PostInput{"t", std::nullopt, "e", "b"}).set(PostColumns::category, "c"); },
         "can't create a `Post` without `user_id` (or `author`)"},
    };
    for (const auto& c : cases) {
        // Tags any failure with the case's name.
        SCOPED_TRACE(c.name);
        auto made = run(run_create(c.make()));
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().to_string(), c.message);
    }
    // No row and no event afterwards show the check stops every case before the insert.
    EXPECT_EQ(run(rows_of("posts")).value_or(99), 0u);
    EXPECT_TRUE(events().empty());
}

TEST_F(CreateOnSqlite, InsertsReadsBackAndAnnounces) {
    // With the clock frozen at 1,700,000,000 seconds, both timestamps read back as
    // `Timestamp{1'700'000'000, 0}`.
    freeze(1'700'000'000);
    auto user = run(run_create(new_user()));
    ASSERT_TRUE(user) << user.error().to_string();
    EXPECT_GT(user->id, 0);
    EXPECT_EQ(user->email, "ada@example.com");
    EXPECT_TRUE(hash::is_bcrypt(user->password.as_str()));
    EXPECT_EQ(user->created_at, (Timestamp{1'700'000'000, 0}));
    EXPECT_EQ(user->updated_at, user->created_at);
    EXPECT_EQ(user->email_verified_at, std::nullopt);
    // The read-back model records the connection it came from, here the default "main".
    ASSERT_NE(user->connection_slot(), nullptr);
    EXPECT_EQ(*user->connection_slot(), "main");
    EXPECT_EQ(events(), (std::vector<std::string>{std::string(kCreatedUser)}));
}

// A `created_at` the create sets is kept (1,600,000,000), while `updated_at` still takes the
// frozen clock (1,700,000,000).
TEST_F(CreateOnSqlite, KeepsACreatedAtTheRowSets) {
    freeze(1'700'000'000);
    auto made = run(run_create(new_post(1).set(PostColumns::created_at, Timestamp{1'600'000'000, 0})));
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_EQ(made->created_at, (Timestamp{1'600'000'000, 0}));
    EXPECT_EQ(made->updated_at, (Timestamp{1'700'000'000, 0}));
}

// `title`: the set "set title" beats base "from base". `excerpt`: the set "short" beats base "base
// excerpt". `user_id`: scope 42 beats both the set 1 and the association, so the new parent is
// never inserted and the author stays unloaded.
TEST_F(CreateOnSqlite, ScopeValuesWinOverSetValuesWhichWinOverBaseValues) {
    query::ModelScope base;
    base.set("title", db::builder::expr::Expr(db::neutral::value::Value(std::string("from base"))));
    base.set("excerpt", db::builder::expr::Expr(db::neutral::value::Value(std::string("base excerpt"))));
    query::ModelScope scope;
    scope.set("user_id", db::builder::expr::Expr(db::neutral::value::Value(std::int64_t{42})));
    // The parent create under the scope's column never runs: no user row appears.
    auto create = new_post(1, "set title")
                      .associate(PostColumns::user_id, UserColumns::id, new_user(), &Post::author, "Post::author")
                      .with_base(std::move(base))
                      .with_scope(std::move(scope));
    auto made = run(run_create(std::move(create)));
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_EQ(made->title, "set title");
    EXPECT_EQ(made->excerpt, "short");
    EXPECT_EQ(made->user_id, 42);
    EXPECT_FALSE(made->author.is_loaded());
    EXPECT_EQ(run(rows_of("users")).value_or(99), 0u);
}

TEST_F(CreateOnSqlite, ReadOnlyScopeRefusesBeforeAnyStatement) {
    // The read-only scope's error names the relation that only reads and the one to create
    // through. No row is written.
    auto made = run(run_create(new_post(1).with_scope(query::ModelScope::read_only("HasManyThrough", "the parent relation"))));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().to_string(), "`HasManyThrough` only reads, so it can't create; create through `the parent relation`");
    EXPECT_EQ(run(rows_of("posts")).value_or(99), 0u);
}

// After an `associate` with an existing user, `user_id` takes that user's id and the returned post
// has its author loaded. The `Created` listener saw the author unloaded, so loading happens after
// the event. The listener returns an empty `Result` to succeed.
TEST_F(CreateOnSqlite, AuthorSetFromAUserIsLoadedAfterTheCreatedEvent) {
    auto user = run(run_create(new_user()));
    ASSERT_TRUE(user);
    std::optional<bool> loaded_in_event;
    on_event([&](const lifecycle::AnyEvent& event) -> Result<> {
        if (const auto* created = event.get<lifecycle::Created<Post>>()) loaded_in_event = created->model.author.is_loaded();
        return {};
    });
    auto create = Create<Post>::make()
                      .associate(PostColumns::user_id, UserColumns::id, *user, &Post::author, "Post::author")
                      .set(PostColumns::title, "t").set(PostColumns::category, "c")
                      .set(PostColumns::excerpt, "e").set(PostColumns::body, "b");
    auto made = run(run_create(std::move(create)));
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_EQ(made->user_id, user->id);
    ASSERT_TRUE(made->author.is_loaded());
    EXPECT_EQ(made->author.get().email, "ada@example.com");
    EXPECT_EQ(loaded_in_event, false);
}

TEST_F(CreateOnSqlite, ALaterForeignKeyLeavesTheAuthorUnloaded) {
    auto user = run(run_create(new_user()));
    ASSERT_TRUE(user);
    // A `set` of `user_id` after the `associate` overrides the key. The associated user then no
    // longer matches, so the author is left unloaded.
    auto create = new_post(1)
                      .associate(PostColumns::user_id, UserColumns::id, *user, &Post::author, "Post::author")
                      .set(PostColumns::user_id, user->id + 5);
    auto made = run(run_create(std::move(create)));
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_EQ(made->user_id, user->id + 5);
    EXPECT_FALSE(made->author.is_loaded());
}

TEST_F(CreateOnSqlite, ParentCreateRunsInTheChildsTransaction) {
    // The parent is created, then the child fails its required columns: both roll back.
    auto failing = Create<Post>::make()
                       .associate(PostColumns::user_id, UserColumns::id, new_user(), &Post::author, "Post::author")
                       .set(PostColumns::title, "t");
    auto failed = run(run_create(std::move(failing)));
    ASSERT_FALSE(failed);
    // `user_id` is missing from the message because the association supplies it. The parent user
    // inserted first is rolled back with the child, leaving 0 users.
    EXPECT_EQ(failed.error().to_string(), "can't create a `Post` without `category`, `excerpt`, and `body`");
    EXPECT_EQ(run(rows_of("users")).value_or(99), 0u);

    // The new parent's id replaces the 0 passed to `new_post`.
    auto create = new_post(0).associate(PostColumns::user_id, UserColumns::id, new_user(), &Post::author, "Post::author");
    auto made = run(run_create(std::move(create)));
    ASSERT_TRUE(made) << made.error().to_string();
    ASSERT_TRUE(made->author.is_loaded());
    EXPECT_EQ(made->user_id, made->author.get().id);
    EXPECT_EQ(run(rows_of("users")).value_or(99), 1u);
    // The rolled-back parent was announced too: what listeners do inside a transaction is the
    // dispatcher's business.
    EXPECT_EQ(events(), (std::vector<std::string>{std::string(kCreatedUser), std::string(kCreatedUser),
                                                  std::string(kCreatedPost)}));
}

// `quietly()` suppresses the event for that create only; the next create announces one.
TEST_F(CreateOnSqlite, QuietCreateAnnouncesNothing) {
    auto made = run(run_create(new_post(1).quietly()));
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_TRUE(events().empty());
    auto loud = run(run_create(new_post(1, "second")));
    ASSERT_TRUE(loud);
    EXPECT_EQ(events().size(), 1u);
}

// The listener's error becomes the create's result, yet the row stays, with a count of 1, so that
// error doesn't undo the insert.
TEST_F(CreateOnSqlite, ListenerErrorFailsTheCreateButKeepsTheRow) {
    on_event([](const lifecycle::AnyEvent&) -> Result<> { return std::unexpected(error::Error::msg("no thanks")); });
    auto made = run(run_create(new_post(1)));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().to_string(), "no thanks");
    EXPECT_EQ(run(rows_of("posts")).value_or(99), 1u);
}

TEST_F(CreateOnSqlite, AStepErrorInsideTheTransactionRollsTheInsertBack) {
    // An `after_insert` step failing rolls the insert back to 0 rows, unlike the listener error
    // above.
    auto create = new_post(1).after_insert([](const Post&) -> task::Task<Result<>> {
        co_return std::unexpected(error::Error::msg("step failed"));
    });
    auto made = run(run_create(std::move(create)));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().to_string(), "step failed");
    EXPECT_EQ(run(rows_of("posts")).value_or(99), 0u);
}

// Dialects without RETURNING insert first and read the row back by its key.
TEST(CreateReadBack, FollowsTheDialect) {
    using db::backend::Dialect;
    // In these cases SQLite, PostgreSQL and MariaDB get `returning_row` whatever the flag. MySQL
    // gets `insert_then_read` when it is true and `insert_key_then_read` when it is false.
    EXPECT_EQ(detail::insert_plan(Dialect::sqlite, false), detail::InsertPlan::returning_row);
    EXPECT_EQ(detail::insert_plan(Dialect::postgresql, true), detail::InsertPlan::returning_row);
    EXPECT_EQ(detail::insert_plan(Dialect::mariadb, false), detail::InsertPlan::returning_row);
    EXPECT_EQ(detail::insert_plan(Dialect::mysql, true), detail::InsertPlan::insert_then_read);
    EXPECT_EQ(detail::insert_plan(Dialect::mysql, false), detail::InsertPlan::insert_key_then_read);

    // The read-back query selects the table's own columns by key, with `limit 1`. MySQL compiles
    // it with backtick quoting and a `?` placeholder.
    auto query = Post::query().select_own_columns().builder();
    auto read = detail::read_back_query(std::move(query), "posts", "id", db::builder::expr::Expr(db::neutral::value::Value(std::int64_t{7})));
    auto compiled = db::builder::compile::compile(Dialect::mysql, db::builder::execute::Operation::Select{read.query()});
    ASSERT_TRUE(compiled) << compiled.error().to_string();
    EXPECT_EQ(compiled->sql, "select `posts`.* from `posts` where `posts`.`id` = ? limit 1");
    // An insert with `Returning::All` compiles for PostgreSQL to `returning *`, with `$1` as its
    // placeholder.
    auto postgres = db::builder::compile::compile(
        Dialect::postgresql,
        db::builder::execute::Operation::Insert{db::builder::expr::Source::table("posts"),
                                                db::builder::execute::single_row(db::builder::Values().set("title", "t")),
                                                {}, db::builder::execute::Returning{db::builder::execute::Returning::All{}}});
    ASSERT_TRUE(postgres) << postgres.error().to_string();
    EXPECT_EQ(postgres->sql, "insert into \"posts\" (\"title\") values ($1) returning *");
}

}  // namespace
}  // namespace halvern::model::create
