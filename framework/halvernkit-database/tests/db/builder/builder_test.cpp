/*
 * Tests the query builder against a SQLite file in a temporary directory and against compiled SQL
 * text. Before each fixture test, SetUp creates `users`, holding ada (id 1) and bob (id 2), and an
 * empty `posts`. Coroutine bodies run either directly on the fixture's connection or inside a test
 * application that holds the manager. The application is needed for the default connection and
 * model timestamps. Each awaited result is unpacked by expect_ok before any check, and
 * table-driven cases compare generated SQL, pluck plans or statement targets exactly.
 */
#include <halvern/db/builder.hpp>
#include <halvern/db/builder/compile.hpp>
#include <halvern/db/builder/execute.hpp>
#include <halvern/testkit/app.hpp>

#include <halvern/testkit/temp_database.hpp>

#include <tuple>

namespace halvern::db::builder {
namespace {

using execute::Conflict;
using execute::Operation;
using expr::AggregateFn;
using expr::col;
using expr::Expr;
using expr::Source;

// The SQLite text of the builder's select.
std::string sql_of(const Builder& builder) {
    // A compile error comes back as text, so a table case shows it in the mismatch instead of
    // stopping the loop.
    auto compiled = compile::compile(backend::Dialect::sqlite, Operation::Select{builder.query()});
    return compiled ? compiled->sql : "error: " + compiled.error().to_string();
}

// The SQL of a statement, or its error's text.
std::string text_of(const AnyQuery& query) {
    // A query with no statement reads as `no statement`, which no expected SQL matches.
    return query.statement() != nullptr ? query.statement()->sql() : "no statement";
}

// The value, or a failure naming the error. (Results are awaited before the checks: g++ 12 can't
// compile a co_await inside gtest's macros.)
template <class T>
T expect_ok(Result<T> outcome) {
    EXPECT_TRUE(outcome) << outcome.error().to_string();
    // On failure it returns a default-built T so the test can keep going; the failed expectation
    // already marks the test.
    return outcome ? std::move(*outcome) : T{};
}

// Runs `work` inside an application whose database manager is `manager`.
template <class T>
T run_in_app(std::shared_ptr<DatabaseManager> manager, task::Task<T> work) {
    testkit::App app;
    // The app holds `manager`, and builders made without a connection, such as Builder::table,
    // resolve through it.
    app.insert(std::move(manager));
    app.clock().unfreeze();
    return app.run(std::move(work));
}

class BuilderOnSqlite : public testkit::TempDatabase {
protected:
    // SetUp runs on the fixture's own `main` connection, which the manager built at member
    // initialisation already points at the temp file.
    void SetUp() override { testkit::run(create(db_)); }
    static task::Task<void> create(AnyConnection db) {
        auto made = co_await db.query("CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                                      "CREATE TABLE posts (id INTEGER PRIMARY KEY, user_id INTEGER, title TEXT NOT NULL, "
                                      "views INTEGER NOT NULL DEFAULT 0, created_at TEXT, updated_at TEXT);"
                                      "INSERT INTO users (id, name) VALUES (1, 'ada'), (2, 'bob');")
                        .execute_unprepared();
        EXPECT_TRUE(made) << made.error().to_string();
    }

    // Declaration order matters: `database_` must be built before `db_` takes its `main`
    // connection from it.
    std::shared_ptr<DatabaseManager> database_ = manager();
    AnyConnection db_ = *database_->connection("main");
};

// The id and timestamps are left to the table, so inserted posts get ids 1, 2, 3, and so on.
Values post(std::int64_t user, std::string title, std::int64_t views) {
    return Values().set("user_id", user).set("title", std::move(title)).set("views", views);
}

// After the inserts, ids 1 to 5 have views 3, 5, 7, 11 and 13, and users 1, 1, 2, 2, 2. The upsert
// renames id 1 and keeps its other columns. Every later expectation follows from this table: user
// 2's three rows are zeroed and then deleted, which leaves ids 1 and 2.
task::Task<void> writes_and_reads(AnyConnection db) {
    // Inserts: none (no statement), one, several, one returning its key, one returning its row.
    auto none = db.table("posts").insert_rows({});
    auto none_done = co_await std::move(none);
    EXPECT_EQ(expect_ok(std::move(none_done)), 0u);
    auto one = db.table("posts").insert(post(1, "first", 3));
    auto one_done = co_await std::move(one);
    EXPECT_EQ(expect_ok(std::move(one_done)), 1u);
    std::vector<Values> rows;
    rows.push_back(post(1, "second", 5));
    rows.push_back(post(2, "third", 7));
    auto many = db.table("posts").insert_rows(std::move(rows));
    auto many_done = co_await std::move(many);
    EXPECT_EQ(expect_ok(std::move(many_done)), 2u);
    std::vector<Values> keyed;
    keyed.push_back(post(2, "fourth", 11));
    auto key = db.table("posts").insert_returning(std::move(keyed), "id");
    auto key_done = co_await std::move(key);
    // Rows 1 to 3 came before, so the returned key is 4.
    EXPECT_EQ(expect_ok(std::move(key_done)), 4);
    std::vector<Values> whole;
    whole.push_back(post(2, "fifth", 13));
    auto returned = db.table("posts").insert_returning_row(std::move(whole));
    auto row = co_await std::move(returned);
    EXPECT_TRUE(row);
    if (row) {
        EXPECT_EQ(row->get<std::string>("title").value_or(""), "fifth");
    }

    // An upsert that meets the key updates the row in place.
    auto upsert = db.table("posts").upsert(Values().set("id", 1).set("user_id", 1).set("title", "again").set("views", 3),
                                           {col("id")}, Values().set("title", "renamed"));
    auto upsert_done = co_await std::move(upsert);
    EXPECT_EQ(expect_ok(std::move(upsert_done)), 1u);

    auto all = db.table("posts").select({"id", "title"}).order_by(col("id").desc()).get_as<std::tuple<std::int64_t, std::string>>();
    auto all_done = co_await std::move(all);
    auto got = expect_ok(std::move(all_done));
    EXPECT_EQ(got.size(), 5u);
    if (!got.empty()) {
        // Rows are ordered by id descending, so the last tuple is id 1 with its new title.
        EXPECT_EQ(got.back(), std::make_tuple(std::int64_t{1}, std::string("renamed")));
    }

    auto first = db.table("posts").filter(col("views").compare(5, expr::CompareOp::gt)).order_by("id").select("title").first_as<std::string>();
    auto first_done = co_await std::move(first);
    // `views > 5` excludes `second` (5), so the lowest id left is 3, `third`.
    EXPECT_EQ(expect_ok(std::move(first_done)), std::optional<std::string>("third"));
    auto missing = db.table("posts").filter(col("id").eq(99)).first_as<std::tuple<std::int64_t, std::string>>();
    auto missing_done = co_await std::move(missing);
    EXPECT_EQ(expect_ok(std::move(missing_done)), std::nullopt);

    auto titles = db.table("posts").filter(col("user_id").eq(1)).order_by("id").pluck<std::string>("title");
    auto titles_done = co_await std::move(titles);
    EXPECT_EQ(expect_ok(std::move(titles_done)), (std::vector<std::string>{"renamed", "second"}));
    auto views = db.table("posts").order_by(col("views").desc()).value<std::int64_t>("views");
    auto views_done = co_await std::move(views);
    // The largest views value is 13, on `fifth`; with no match the value is empty, not zero.
    EXPECT_EQ(expect_ok(std::move(views_done)), std::optional<std::int64_t>(13));
    auto no_value = db.table("posts").filter(col("id").eq(99)).value<std::int64_t>("views");
    auto no_value_done = co_await std::move(no_value);
    EXPECT_EQ(expect_ok(std::move(no_value_done)), std::nullopt);

    auto exists = db.table("posts").filter(col("title").eq("third")).order_by("id").exists();
    auto exists_done = co_await std::move(exists);
    EXPECT_TRUE(expect_ok(std::move(exists_done)));
    auto absent = db.table("posts").filter(col("title").eq("nothing")).exists();
    auto absent_done = co_await std::move(absent);
    EXPECT_FALSE(expect_ok(std::move(absent_done)));

    auto count = db.table("posts").filter(col("user_id").eq(2)).count();
    auto count_done = co_await std::move(count);
    // User 2 owns `third`, `fourth` and `fifth`.
    EXPECT_EQ(expect_ok(std::move(count_done)), 3u);
    auto sum = db.table("posts").aggregate<std::int64_t>(AggregateFn::sum, col("views"));
    auto sum_done = co_await std::move(sum);
    // The sum is 3 + 5 + 7 + 11 + 13 = 39.
    EXPECT_EQ(expect_ok(std::move(sum_done)), std::optional<std::int64_t>(39));
    auto max = db.table("posts").filter(col("id").eq(99)).aggregate<std::int64_t>(AggregateFn::max, col("views"));
    auto max_done = co_await std::move(max);
    EXPECT_EQ(expect_ok(std::move(max_done)), std::nullopt);

    auto updated = db.table("posts").filter(col("user_id").eq(2)).update(Values().set("views", 0));
    auto updated_done = co_await std::move(updated);
    EXPECT_EQ(expect_ok(std::move(updated_done)), 3u);
    auto deleted = db.table("posts").filter(col("views").eq(0)).delete_();
    auto deleted_done = co_await std::move(deleted);
    EXPECT_EQ(expect_ok(std::move(deleted_done)), 3u);
    auto left = db.table("posts").count();
    auto left_done = co_await std::move(left);
    // Deleting the three zeroed rows leaves `renamed` and `second`.
    EXPECT_EQ(expect_ok(std::move(left_done)), 2u);

    // A locked read runs on SQLite without the lock clause, on the write connection.
    AnyQuery locked = db.table("posts").shared_lock().statement(Operation::Select{Select(Source::table("posts"))});
    EXPECT_TRUE(locked.statement() != nullptr && locked.statement()->is_write());
    // Even with skip_locked, this read returns both remaining rows on SQLite.
    auto read = db.table("posts").lock(Lock::Strength::update, Lock::Wait::skip_locked).order_by("id").pluck<std::int64_t>("id");
    auto read_done = co_await std::move(read);
    EXPECT_EQ(expect_ok(std::move(read_done)), (std::vector<std::int64_t>{1, 2}));
}

TEST_F(BuilderOnSqlite, EveryTerminalOperationRunsOnARealFile) { testkit::run(writes_and_reads(db_)); }

// On an empty table, count gives 0 but max gives no value, because SQL's max over no rows is null.
task::Task<void> empty_table(AnyConnection db) {
    auto exists = db.table("posts").exists();
    auto exists_done = co_await std::move(exists);
    EXPECT_FALSE(expect_ok(std::move(exists_done)));
    auto count = db.table("posts").count();
    auto count_done = co_await std::move(count);
    EXPECT_EQ(expect_ok(std::move(count_done)), 0u);
    auto max = db.table("posts").aggregate<std::int64_t>(AggregateFn::max, col("views"));
    auto max_done = co_await std::move(max);
    EXPECT_EQ(expect_ok(std::move(max_done)), std::nullopt);
}

TEST_F(BuilderOnSqlite, AnEmptyTableHasNoRowsNoCountAndNoMaximum) { testkit::run(empty_table(db_)); }

task::Task<void> model_writes(AnyConnection db) {
    // The lambda makes a fresh model builder for each write, and the builder knows its timestamp
    // columns.
    auto posts = [&] { return db.table("posts").for_model("posts", model::Timestamps{"created_at", "updated_at"}); };
    auto inserted = posts().insert(post(1, "stamped", 1));
    auto inserted_done = co_await std::move(inserted);
    EXPECT_EQ(expect_ok(std::move(inserted_done)), 1u);
    auto plain = db.table("posts").insert(post(1, "plain", 1));
    auto plain_done = co_await std::move(plain);
    EXPECT_EQ(expect_ok(std::move(plain_done)), 1u);
    auto stamps = db.table("posts").order_by("id").select({"created_at", "updated_at"})
                      .get_as<std::tuple<std::optional<std::string>, std::optional<std::string>>>();
    auto stamps_done = co_await std::move(stamps);
    auto got = expect_ok(std::move(stamps_done));
    EXPECT_EQ(got.size(), 2u);
    if (got.size() == 2) {
        // Only the model insert filled both timestamps; the plain table insert left both null.
        EXPECT_TRUE(std::get<0>(got[0]) && std::get<1>(got[0]));
        EXPECT_EQ(got[1], std::make_tuple(std::optional<std::string>(), std::optional<std::string>()));
    }
    // Updating the model's rows sets updated-at; a table builder's update adds nothing.
    auto cleared = db.table("posts").update(Values().set("updated_at", neutral::value::Value::text_null()));
    auto cleared_done = co_await std::move(cleared);
    EXPECT_EQ(expect_ok(std::move(cleared_done)), 2u);
    // `plain` is chosen because its insert set no timestamps, so any updated_at it gains here
    // comes from this model update.
    auto touched = posts().filter(col("title").eq("plain")).update(Values().set("views", 2));
    auto touched_done = co_await std::move(touched);
    EXPECT_EQ(expect_ok(std::move(touched_done)), 1u);
    // Only `plain` has updated_at set, because the table update above cleared every row.
    auto stamped = db.table("posts").filter(col("updated_at").is_null().not_()).pluck<std::string>("title");
    auto stamped_done = co_await std::move(stamped);
    EXPECT_EQ(expect_ok(std::move(stamped_done)), (std::vector<std::string>{"plain"}));
}

TEST_F(BuilderOnSqlite, AModelBuildersWritesFillItsTimestamps) { run_in_app(database_, model_writes(db_)); }

task::Task<void> connection_choices() {
    // Builder::table names no connection, so this count finds the app's manager and its default
    // `main`, where two users exist.
    auto by_default = Builder::table("users").count();
    auto counted = co_await std::move(by_default);
    EXPECT_EQ(expect_ok(std::move(counted)), 2u);
    auto by_name = Builder::table("users").connection(std::string("main")).pluck<std::string>("name");
    auto names = co_await std::move(by_name);
    EXPECT_EQ(expect_ok(std::move(names)).size(), 2u);
    // An undefined name fails when the operation is awaited, and an empty insert never asks.
    Builder unknown = Builder::table("users").connection(std::string("nope"));
    // `clone` keeps `unknown` for the count below. The empty insert returns 0 without resolving
    // the connection, so the undefined name causes no error there.
    auto nothing = unknown.clone().insert_rows({});
    auto inserted = co_await std::move(nothing);
    EXPECT_EQ(expect_ok(std::move(inserted)), 0u);
    auto count = std::move(unknown).count();
    auto failed = co_await std::move(count);
    EXPECT_FALSE(failed);
    if (!failed) {
        EXPECT_EQ(failed.error().to_string(), "database connection `nope` isn't defined");
    }
}

TEST_F(BuilderOnSqlite, ConnectionChoicesResolveWhenTheStatementIsBuilt) { run_in_app(database_, connection_choices()); }

task::Task<void> failures(AnyConnection db) {
    // Grouped aggregates are refused before any SQL; a grouped count counts groups.
    auto grouped = [&] {
        Builder b = db.table("posts");
        b.query().group_by.push_back(col("user_id"));
        return b;
    };
    auto sum = grouped().aggregate<std::int64_t>(AggregateFn::sum, col("views"));
    auto refused = co_await std::move(sum);
    EXPECT_FALSE(refused);
    if (!refused) {
        EXPECT_EQ(refused.error().to_string(),
                  "`sum` can't aggregate a grouped query; select the aggregate and `get` each group instead");
    }
    std::vector<Values> rows;
    // `i % 2 + 1` gives users 1, 2, 1, so grouping by user_id forms two groups and the grouped
    // count is 2.
    for (int i = 0; i < 3; ++i) rows.push_back(post(i % 2 + 1, "t", i));
    auto filled = db.table("posts").insert_rows(std::move(rows));
    auto filled_done = co_await std::move(filled);
    expect_ok(std::move(filled_done));
    auto groups = grouped().count();
    auto groups_done = co_await std::move(groups);
    EXPECT_EQ(expect_ok(std::move(groups_done)), 2u);

    // A compile error reaches the caller when awaited, located where `at` said.
    const auto here = std::source_location::current();
    // `*` can't be an assignment target, so compiling fails; `at(here)` makes the error carry this
    // location.
    auto bad = db.table("posts").at(here).update(Values().set("*", 1));
    auto failed = co_await std::move(bad);
    EXPECT_FALSE(failed);
    if (!failed) {
        EXPECT_EQ(failed.error().to_string(), "can't assign a value to `*`");
        EXPECT_EQ(failed.error().location()->line(), here.line());
    }

    // Inserts whose statement returns no row (a trigger drops every row of `quiet`) say what
    // they wanted.
    auto made = co_await db.query("CREATE TABLE quiet (id INTEGER PRIMARY KEY, v TEXT);"
                                  "CREATE TRIGGER drop_all BEFORE INSERT ON quiet BEGIN SELECT RAISE(IGNORE); END;")
                    .execute_unprepared();
    EXPECT_TRUE(made);
    std::vector<Values> one;
    one.push_back(Values().set("v", "x"));
    // The trigger ignores the row, so RETURNING yields nothing and both kinds of insert report an
    // error.
    auto key = db.table("quiet").insert_returning(one, "id");
    auto no_key = co_await std::move(key);
    EXPECT_FALSE(no_key);
    if (!no_key) {
        EXPECT_EQ(no_key.error().to_string(), "the insert didn't return `id`");
    }
    auto whole = db.table("quiet").insert_returning_row(std::move(one));
    auto no_row = co_await std::move(whole);
    EXPECT_FALSE(no_row);
    if (!no_row) {
        EXPECT_EQ(no_row.error().to_string(), "the insert returned no row");
    }
}

TEST_F(BuilderOnSqlite, FailuresWaitUntilTheOperationIsAwaited) { testkit::run(failures(db_)); }

// A builder over `posts` on a connection whose file is never opened here.
Builder posts_builder() { return Builder::make(ConnectionChoice{ConnectionChoice::Default{}}, Source::table("posts")); }

// Each case compiles only the select. An empty optional filter adds nothing, a later limit
// replaces an earlier one, and a shared lock adds no clause on SQLite. `when_some` applies its
// function only when the optional holds a value. The last case shows that `from` replaces the
// select, so the earlier filter is gone.
TEST(BuilderClauses, CompileToTheirSql) {
    struct Case {
        Builder builder;
        std::string sql;
    };
    Case cases[] = {
        {posts_builder().filter(std::optional<expr::Condition>()), R"(select * from `posts`)"},
        {posts_builder().filter(col("a").eq(1)).filter(std::optional<expr::Condition>(col("b").eq(2))),
         R"(select * from `posts` where `a` = ? and `b` = ?)"},
        {posts_builder().order_by("created_at").order_by(col("id").desc()),
         R"(select * from `posts` order by `created_at` asc, `id` desc)"},
        {posts_builder().join("users as u", col("u.id").eq(col("posts.user_id"))),
         R"(select * from `posts` inner join `users` as `u` on `u`.`id` = `posts`.`user_id`)"},
        {posts_builder().limit(1000).limit(1), R"(select * from `posts` limit 1)"},
        {posts_builder().shared_lock(), R"(select * from `posts`)"},
        {posts_builder().select({"id", "name as n"}), R"(select `id`, `name` as `n` from `posts`)"},
        {posts_builder().when_some(std::optional<int>(), [](Builder b, int n) { return std::move(b).limit(n); }),
         R"(select * from `posts`)"},
        {posts_builder().when_some(std::optional<int>(3), [](Builder b, int n) { return std::move(b).limit(n); }),
         R"(select * from `posts` limit 3)"},
        {posts_builder().filter(col("a").eq(1)).order_by("id").from_subquery("p"),
         R"(select * from (select * from `posts` where `a` = ? order by `id` asc) as `p`)"},
        {posts_builder().filter(col("a").eq(1)).from("main.users"), R"(select * from `main`.`users`)"},
    };
    for (const Case& c : cases) EXPECT_EQ(sql_of(c.builder), c.sql);
}

TEST(BuilderClauses, CopiesKeepWhatTheyShould) {
    // `merge` returns a merged entry for the same relation and null otherwise. So of the loads 1,
    // 2, 1, the third merges into the first and two entries remain.
    struct Entry : EagerLoad {
        explicit Entry(int relation) : relation(relation) {}
        std::shared_ptr<const EagerLoad> merge(const EagerLoad& other) const override {
            const auto& same = static_cast<const Entry&>(other);
            return same.relation == relation ? std::make_shared<Entry>(relation) : nullptr;
        }
        int relation;
    };
    const auto here = std::source_location::current();
    Builder model = posts_builder()
                        .for_model("posts", model::Timestamps{"created_at", "updated_at"})
                        .eager_load(std::make_shared<Entry>(1))
                        .eager_load(std::make_shared<Entry>(2))
                        .eager_load(std::make_shared<Entry>(1))
                        .at(here)
                        .write()
                        .limit(5);
    EXPECT_EQ(model.eager_loads().size(), 2u);
    Builder copy = model.clone();
    EXPECT_EQ(copy.eager_loads(), model.eager_loads());
    // `cast` drops eager loads, the model table and its timestamps, but keeps the write flag, the
    // stored location and the limit.
    Builder plain = model.cast();
    EXPECT_TRUE(plain.eager_loads().empty());
    EXPECT_FALSE(plain.model_table());
    EXPECT_FALSE(plain.timestamps().updated_at);
    EXPECT_TRUE(plain.writes());
    EXPECT_EQ(plain.location()->line(), here.line());
    EXPECT_EQ(sql_of(plain), R"(select * from `posts` limit 5)");
    Builder sub = model.from_subquery("p");
    // `from_subquery` leaves the original builder as it was and carries the model table and eager
    // loads into the new one.
    EXPECT_EQ(model.query().limit, 5u);
    EXPECT_EQ(sub.model_table(), "posts");
    EXPECT_EQ(sub.eager_loads().size(), 2u);
    Builder named = std::move(copy).connection(std::string("other"));
    EXPECT_EQ(std::get<ConnectionChoice::Named>(named.connection_choice().kind).name, "other");
}

// The stored location from `at` wins over the caller's location. A builder counts as writing after
// `write()` and after an update lock, but not as a plain read. Every case resolves to `main`.
TEST_F(BuilderOnSqlite, TheStatementTargetMarksWritesAndKeepsTheStoredLocation) {
    const auto stored = std::source_location::current();
    struct Case {
        Builder builder;
        bool write;
        unsigned line;
    };
    const auto caller = std::source_location::current();
    Case cases[] = {
        {db_.table("posts"), false, caller.line()},
        {db_.table("posts").write(), true, caller.line()},
        {db_.table("posts").lock(Lock::Strength::update, Lock::Wait::block), true, caller.line()},
        {db_.table("posts").at(stored), false, stored.line()},
    };
    for (const Case& c : cases) {
        auto target = c.builder.target(caller);
        ASSERT_TRUE(target);
        EXPECT_EQ(target->write, c.write);
        EXPECT_EQ(target->location.line(), c.line);
        EXPECT_EQ(target->connection.name(), "main");
    }
}

// The SQL `count` or `sum(views)` sends for a builder, after any describe queries.
task::Task<std::string> aggregate_sql(Builder builder, AggregateFn fn = AggregateFn::count, Expr argument = col("*")) {
    // The target is taken before the query is moved out of `builder`.
    auto target = builder.target(std::source_location::current());
    auto model_table = builder.model_table();
    auto built = execute::build_aggregate(std::move(builder.query()), fn, std::move(argument), std::move(target), model_table);
    auto query = co_await std::move(built);
    co_return query ? text_of(*query) : "error: " + query.error().to_string();
}

task::Task<void> aggregates(AnyConnection db) {
    std::vector<Values> rows;
    // This inserts 25 posts with views 0 to 24, users alternating 1 and 2, and titles t0 to t4, so
    // there are 5 distinct titles.
    for (int i = 0; i < 25; ++i) rows.push_back(post(i % 2 + 1, "t" + std::to_string(i % 5), i));
    auto filled = db.table("posts").insert_rows(std::move(rows));
    auto filled_done = co_await std::move(filled);
    expect_ok(std::move(filled_done));

    auto limited = db.table("posts").order_by("id").limit(10).count();
    auto limited_done = co_await std::move(limited);
    // The count respects the limit and gives 10, not 25.
    EXPECT_EQ(expect_ok(std::move(limited_done)), 10u);
    auto distinct_model = [&] {
        // A model builder's distinct count reads `posts.*`, so every row is distinct and all 25
        // are counted.
        Builder b = db.table("posts").for_model("posts", {});
        b.query().distinct = true;
        return b;
    };
    auto distinct_rows = distinct_model().count();
    auto distinct_rows_done = co_await std::move(distinct_rows);
    EXPECT_EQ(expect_ok(std::move(distinct_rows_done)), 25u);
    auto distinct_titles = [&] {
        Builder b = db.table("posts").select("title");
        b.query().distinct = true;
        return b;
    };
    auto titles = distinct_titles().count();
    auto titles_done = co_await std::move(titles);
    EXPECT_EQ(expect_ok(std::move(titles_done)), 5u);
    auto joined = [&] {
        Builder b = db.table("posts").join("users", col("users.id").eq(col("posts.user_id")));
        b.query().distinct = true;
        return b;
    };
    auto joined_count = joined().count();
    auto joined_count_done = co_await std::move(joined_count);
    // Each post joins exactly one user, so the distinct joined rows still number 25.
    EXPECT_EQ(expect_ok(std::move(joined_count_done)), 25u);
    auto limited_sum = db.table("posts").select("posts.views").order_by("id").limit(3).aggregate<std::int64_t>(AggregateFn::sum, col("posts.views"));
    auto limited_sum_done = co_await std::move(limited_sum);
    // The first three rows by id have views 0, 1 and 2, so the sum is 3.
    EXPECT_EQ(expect_ok(std::move(limited_sum_done)), std::optional<std::int64_t>(3));

    struct Case {
        Builder builder;
        AggregateFn fn;
        Expr argument;
        std::string sql;
    };
    Builder grouped = db.table("posts").filter(col("views").compare(1, expr::CompareOp::gt));
    grouped.query().group_by.push_back(col("user_id"));
    Builder limited_plain = db.table("posts").limit(2);
    // The first case has no limit, grouping or distinct, so the count stays plain and the join and
    // filter are kept while the ordering and lock are dropped. A grouped query is wrapped so the
    // count counts groups. A limited query is wrapped around the aggregated expression. A distinct
    // join expands both stars into qualified columns and aliases the second `id` so names don't
    // clash. A distinct model query wraps `posts.*`.
    Case cases[] = {
        {db.table("posts").join("users", col("users.id").eq(col("posts.user_id"))).filter(col("views").eq(1)).order_by("id").shared_lock(),
         AggregateFn::count, col("*"),
         R"(select count(*) as `aggregate` from `posts` inner join `users` on `users`.`id` = `posts`.`user_id` where `views` = ?)"},
        {std::move(grouped), AggregateFn::count, col("*"),
         R"(select count(*) as `aggregate` from (select null as `aggregate_value` from `posts` where `views` > ? group by `user_id`) as `aggregate_table`)"},
        {std::move(limited_plain), AggregateFn::sum, col("views"),
         R"(select sum(`aggregate_value`) as `aggregate` from (select `views` as `aggregate_value` from `posts` limit 2) as `aggregate_table`)"},
        {db.table("posts").select("posts.views").limit(3), AggregateFn::sum, col("posts.views"),
         R"(select sum(`views`) as `aggregate` from (select `posts`.`views` from `posts` limit 3) as `aggregate_table`)"},
        {joined(), AggregateFn::count, col("*"),
         R"(select count(*) as `aggregate` from (select distinct `posts`.`id`, `posts`.`user_id`, `posts`.`title`, )"
         R"(`posts`.`views`, `posts`.`created_at`, `posts`.`updated_at`, `users`.`id` as `halvern_aggregate_0`, )"
         R"(`users`.`name` from `posts` inner join `users` on `users`.`id` = `posts`.`user_id`) as `aggregate_table`)"},
        {distinct_model(), AggregateFn::count, col("*"),
         R"(select count(*) as `aggregate` from (select distinct `posts`.* from `posts`) as `aggregate_table`)"},
    };
    for (Case& c : cases) {
        std::string sql = co_await aggregate_sql(std::move(c.builder), c.fn, std::move(c.argument));
        EXPECT_EQ(sql, c.sql);
    }

    // A star that covers raw SQL can't be expanded, and nothing runs.
    Builder raw = db.table("posts").join(Source(expr::Raw::sql("(select 1 as one) as r")), col("r.one").eq(1));
    raw.query().distinct = true;
    std::string refused = co_await aggregate_sql(std::move(raw));
    EXPECT_EQ(refused,
              "error: can't expand `*` from a raw source; select its qualified columns instead");
}

TEST_F(BuilderOnSqlite, AggregatesWrapWhatTheyCantSeeAndExpandStars) { testkit::run(aggregates(db_)); }

task::Task<void> unions(AnyConnection db) {
    // `users.name` is the second column of the second union member. It is read as the second
    // column of the first member, `posts.title`, under the union's alias `posts`.
    Select first(Source::table("posts"));
    first.columns = {expr::Selection(col("posts.id")), expr::Selection(col("posts.title"))};
    Select second(Source::table("users"));
    second.columns = {expr::Selection(col("users.id")), expr::Selection(col("users.name"))};
    Builder over = db.table("posts").from(Source(Source::Union{false, {expr::SharedSelect(first), expr::SharedSelect(second)}}));
    over.query().limit = 5;
    std::string sql = co_await aggregate_sql(std::move(over), AggregateFn::max, col("users.name"));
    EXPECT_EQ(sql, R"(select max(`aggregate_value`) as `aggregate` from (select `posts`.`title` as `aggregate_value` from )"
                   R"((select * from (select `posts`.`id`, `posts`.`title` from `posts`) union select * from )"
                   R"((select `users`.`id`, `users`.`name` from `users`)) as `posts` limit 5) as `aggregate_table`)");
}

TEST_F(BuilderOnSqlite, AggregatesOverAUnionNameTheFirstMembersColumns) { testkit::run(unions(db_)); }

// If the plucked column isn't selected, or isn't a plain column, the plan replaces the columns
// (`whole`). If it is selected, the plan reads it by name, by index, or from a copy appended last
// (`read_last`). A selection with an alias that names the column is qualified in place and read by
// its index, as the `name as n` case shows.
TEST(Pluck, PlansReadTheColumnInPlaceWhenItIsSelected) {
    struct Case {
        std::vector<std::string_view> selected;
        std::string column;
        std::string sql;
        bool whole;
        std::optional<std::string> name;
        bool read_last;
        std::size_t index;
    };
    const Case cases[] = {
        {{"id"}, "name", R"(select `name` from `users`)", true, std::nullopt, false, 0},
        {{"*", "name"}, "name", R"(select *, `name` from `users`)", false, "name", false, 0},
        {{"*", "users.name"}, "users.name", R"(select *, `users`.`name`, `users`.`name` from `users`)", false, std::nullopt, true, 0},
        {{"users.id", "users.name"}, "users.name", R"(select `users`.`id`, `users`.`name` from `users`)", false, std::nullopt, false, 1},
        {{"id", "name as n"}, "users.name", R"(select `id`, `users`.`name` as `n` from `users`)", false, std::nullopt, false, 1},
        {{"id"}, "meta->theme", R"(select json_extract(`meta`, '$."theme"') from `users`)", true, std::nullopt, false, 0},
    };
    for (const Case& c : cases) {
        Select select(Source::table("users"));
        for (std::string_view item : c.selected) select.columns.push_back(expr::Selection::from(item));
        auto plan = execute::prepare_pluck(select, c.column, std::source_location::current());
        auto compiled = compile::compile(backend::Dialect::sqlite, Operation::Select{select});
        EXPECT_EQ(compiled ? compiled->sql : compiled.error().to_string(), c.sql) << c.column;
        EXPECT_EQ(plan.whole, c.whole) << c.column;
        EXPECT_EQ(plan.name, c.name) << c.column;
        EXPECT_EQ(plan.read_last, c.read_last) << c.column;
        EXPECT_EQ(plan.index, c.index) << c.column;
    }
}

// The three plan shapes from the table above run here, and each reads ada and bob in id order.
task::Task<void> plucks(AnyConnection db) {
    auto by_name = db.table("users").select({"*", "name"}).order_by("id").pluck<std::string>("name");
    auto by_name_done = co_await std::move(by_name);
    EXPECT_EQ(expect_ok(std::move(by_name_done)), (std::vector<std::string>{"ada", "bob"}));
    auto last = db.table("users").select({"*", "users.name"}).order_by("id").pluck<std::string>("users.name");
    auto last_done = co_await std::move(last);
    EXPECT_EQ(expect_ok(std::move(last_done)), (std::vector<std::string>{"ada", "bob"}));
    auto at = db.table("users").select({"users.id", "users.name"}).order_by("id").pluck<std::string>("users.name");
    auto at_done = co_await std::move(at);
    EXPECT_EQ(expect_ok(std::move(at_done)), (std::vector<std::string>{"ada", "bob"}));
}

TEST_F(BuilderOnSqlite, PluckReadsTheSelectedColumn) { testkit::run(plucks(db_)); }

}  // namespace
}  // namespace halvern::db::builder
