/*
 * Runs the `Schema` handle against a temporary SQLite database. The tests cover creating tables,
 * altering through a table rebuild, renaming, dropping, rolling back a change that breaks foreign
 * keys, error locations, laziness until awaited, joining a transaction, and looking up tables.
 * Each test gets a single-connection pool from `SchemaHandle` and drives a coroutine with
 * `testkit::run`. The coroutines assert with gtest and return early wherever a later step would
 * read the value of an error. `catalogue` and `scalar` read SQLite's own state, so assertions look
 * at what the database holds rather than at what `Schema` returned. `RecordingExecutor` sits
 * between `Schema` and a transaction to capture the exact SQL that gets sent.
 */
#include <halvern/db/neutral/query.hpp>
#include <halvern/db/neutral/transaction.hpp>
#include <halvern/db/schema/schema.hpp>
#include <halvern/testkit/run.hpp>

#include <halvern/testkit/temp_database.hpp>

namespace halvern::db::schema {
namespace {

using blueprint::Blueprint;

class SchemaHandle : public testkit::TempDatabase {
protected:
    // One pooled connection, so a pragma read afterwards sees the connection the change used.
    AnyConnection connection() {
        // Only the pool size is changed; the other test-database settings are kept as they are.
        auto settings = this->settings();
        settings.max_connections = 1;
        // The manager is stored in the fixture, so the pool behind the returned connection lives
        // as long as the test object.
        manager_ = manager(std::move(settings));
        return *manager_->connection("main");
    }
    std::shared_ptr<DatabaseManager> manager_;
};

// Returns the names of the user tables, sorted and comma-joined; the `sqlite_%` internal tables
// are excluded. `group_concat` over no rows yields NULL, which becomes "". A failed query also
// returns "", after recording the failed expectation.
task::Task<std::string> catalogue(AnyConnection db) {
    auto text = co_await db.query("select group_concat(name, ',') from (select name from sqlite_master where type = "
                                  "'table' and name not like 'sqlite_%' order by name)")
                    .fetch_scalar<std::optional<std::string>>();
    EXPECT_TRUE(text) << text.error().to_string();
    co_return text ? text->value_or(std::nullopt).value_or("") : "";
}

task::Task<std::int64_t> scalar(AnyConnection db, std::string sql) {
    auto value = co_await db.query(std::move(sql)).fetch_scalar<std::int64_t>();
    EXPECT_TRUE(value) << value.error().to_string();
    co_return value ? value->value_or(-1) : -1;
}

template <class T>
void expect_ok(const Result<T>& done) {
    EXPECT_TRUE(done) << done.error().to_string();
}

task::Task<void> changes_tables(AnyConnection db) {
    Schema schema(Executor::connection(db));
    // `users` must exist first, so that `constrained()` on `posts.user_id` has a table to
    // reference.
    expect_ok(co_await schema.create("users", [](Blueprint& t) {
        t.id();
        t.string("name");
    }));
    expect_ok(co_await schema.create("posts", [](Blueprint& t) {
        t.id();
        t.foreign_id("user_id").constrained();
        t.string("title").index();
    }));
    expect_ok(co_await db.query("insert into users (id, name) values (1, 'a')").execute());
    expect_ok(co_await db.query("insert into posts (user_id, title) values (1, 'x'), (1, 'y')").execute());

    // A column change needs the table rebuilt: rows, index and the foreign key survive.
    expect_ok(co_await schema.alter("posts", [](Blueprint& t) {
        // Changing the `title` column forces SQLite to rebuild the table. The new `votes` column
        // defaults to 3 on both existing rows, so their sum is 6.
        t.string("title").nullable().change();
        t.integer("votes").default_(3);
    }));
    EXPECT_EQ(co_await scalar(db, "select sum(votes) from posts"), 6);
    // The index created by `.index()` on `title` must still exist after the rebuild.
    EXPECT_EQ(co_await scalar(db, "select count(*) from sqlite_master where name = 'posts_title_index'"), 1);
    // There is no user 9, so this insert fails only if the rebuilt table still has its foreign key
    // and enforcement is on.
    EXPECT_FALSE(co_await db.query("insert into posts (user_id, title) values (9, 'z')").execute())
        << "the foreign key still holds, and enforcement is back on";
    EXPECT_EQ(co_await scalar(db, "pragma foreign_keys"), 1);

    expect_ok(co_await schema.rename("posts", "articles"));
    // Dropping a table that doesn't exist succeeds when it goes through `drop_if_exists`.
    expect_ok(co_await schema.drop_if_exists("missing"));
    expect_ok(co_await schema.drop("articles"));
    EXPECT_EQ(co_await catalogue(db), "users");
}

TEST_F(SchemaHandle, CreatesAltersThroughRebuildRenamesAndDrops) { testkit::run(changes_tables(connection())); }

task::Task<void> checks_foreign_keys(AnyConnection db) {
    Schema schema(Executor::connection(db));
    expect_ok(co_await schema.create("users", [](Blueprint& t) { t.id(); }));
    expect_ok(co_await schema.create("posts", [](Blueprint& t) {
        t.id();
        t.foreign_id("user_id");
    }));
    // No key exists yet, so a row pointing at the missing user 9 is accepted.
    expect_ok(co_await db.query("insert into posts (user_id) values (9)").execute());
    // A snapshot of the stored definition, to show later that the failed alter left the table
    // untouched.
    const std::string before = (co_await db.query("select sql from sqlite_master where name = 'posts'").fetch_scalar<std::string>())
                                   .value_or(std::nullopt)
                                   .value_or("");

    // Adding the key rebuilds the table, which leaves the row pointing at no user.
    auto done = co_await schema.alter("posts", [](Blueprint& t) { t.foreign({"user_id"}, "users", {"id"}); });
    EXPECT_FALSE(done);
    // Returns early so that `error()` is never read from a successful result.
    if ((done)) co_return;
    EXPECT_EQ(done.error().to_string(), "the change leaves rows in `posts` that reference missing rows in `users`");
    const std::string after = (co_await db.query("select sql from sqlite_master where name = 'posts'").fetch_scalar<std::string>())
                                  .value_or(std::nullopt)
                                  .value_or("");
    EXPECT_EQ(after, before) << "the rebuild was rolled back";
    // The orphan row is still there, and enforcement is back on even though the alter failed.
    EXPECT_EQ(co_await scalar(db, "select count(*) from posts"), 1);
    EXPECT_EQ(co_await scalar(db, "pragma foreign_keys"), 1);
}

TEST_F(SchemaHandle, RollsBackAChangeThatBreaksForeignKeys) { testkit::run(checks_foreign_keys(connection())); }

task::Task<void> errors_carry_the_caller(AnyConnection db) {
    Schema schema(Executor::connection(db));
    // A modifier error is reported at compile time, before any statement runs.
    const auto compile_line = std::source_location::current().line() + 1;
    auto refused = co_await schema.create("things", [](Blueprint& t) { t.integer("n").length(5); });
    EXPECT_FALSE(refused);
    if ((refused)) co_return;
    EXPECT_TRUE(refused.error().location());
    if (!(refused.error().location())) co_return;
    EXPECT_EQ(refused.error().location()->line(), compile_line);
    // The refused change ran no statement, so no table was created.
    EXPECT_EQ(co_await catalogue(db), "");

    expect_ok(co_await schema.create("things", [](Blueprint& t) { t.id(); }));
    const auto statement_line = std::source_location::current().line() + 1;
    // This second `create` of the same table fails only when the statement runs. Its error must
    // still carry the caller's line and file.
    auto twice = co_await schema.create("things", [](Blueprint& t) { t.id(); });
    EXPECT_FALSE(twice);
    if ((twice)) co_return;
    EXPECT_TRUE(twice.error().location());
    if (!(twice.error().location())) co_return;
    EXPECT_EQ(twice.error().location()->line(), statement_line);
    EXPECT_STREQ(twice.error().location()->file_name(), std::source_location::current().file_name());
}

TEST_F(SchemaHandle, ErrorsCarryTheLineThatMadeTheChange) { testkit::run(errors_carry_the_caller(connection())); }

// The task in the inner block is destroyed without ever being awaited. The empty catalogue
// afterwards shows that a `Schema` call changes nothing until it is awaited.
task::Task<void> stays_inert(AnyConnection db) {
    Schema schema(Executor::connection(db));
    { auto unawaited = schema.create("ghosts", [](Blueprint& t) { t.id(); }); }
    EXPECT_EQ(co_await catalogue(db), "");
}

TEST_F(SchemaHandle, ChangesNothingUntilAwaited) { testkit::run(stays_inert(connection())); }

task::Task<void> joins_the_transaction(AnyConnection db) {
    auto begun = co_await begin(db);
    EXPECT_TRUE(begun) << begun.error().to_string();
    if (!(begun)) co_return;
    AnyTransaction tx = std::move(*begun);
    expect_ok(co_await tx.schema().create("inside", [](Blueprint& t) { t.id(); }));
    // Within the transaction, the new table is visible through the same transaction's schema
    // handle.
    auto seen = co_await tx.schema().has_table("inside");
    EXPECT_TRUE(seen.value_or(false));
    expect_ok(co_await std::move(tx).rollback());
    // After the rollback, the table is gone: the schema change belongs to the caller's
    // transaction.
    EXPECT_EQ(co_await catalogue(db), "") << "the caller's transaction decides";
}

// The transaction's executor, recording every statement made through it.
class RecordingExecutor final : public SchemaExecutor {
public:
    // Only a reference to the transaction is kept, so the executor must not outlive `tx`.
    explicit RecordingExecutor(const AnyTransaction& tx) : tx_(tx) {}
    backend::Dialect dialect() const override { return tx_.dialect(); }
    std::uint8_t time_precision() const override { return tx_.time_precision(); }
    // The SQL is recorded before being forwarded. `sql_` is mutable because this override is
    // const.
    AnyQuery statement(std::string sql) const override {
        sql_.push_back(sql);
        return tx_.statement(std::move(sql));
    }
    std::string log() const {
        std::string out;
        for (const std::string& sql : sql_) out += sql + "\n";
        return out;
    }

private:
    const AnyTransaction& tx_;
    mutable std::vector<std::string> sql_;
};

task::Task<void> reads_the_catalogue_first(AnyConnection db) {
    auto begun = co_await begin(db);
    EXPECT_TRUE(begun);
    if (!begun) co_return;
    AnyTransaction tx = std::move(*begun);
    RecordingExecutor recording(tx);
    expect_ok(co_await Schema(Executor::object(recording)).create("inside", [](Blueprint& t) { t.id(); }));
    EXPECT_EQ(recording.log(),
              "select count(*) from sqlite_master\n"
              "create table `inside` (`id` integer primary key autoincrement not null)\n");
    expect_ok(co_await std::move(tx).commit());
}

TEST_F(SchemaHandle, ExecutorObjectReadsTheCatalogueThenRunsTheStepsWithoutPragmas) {
    testkit::run(reads_the_catalogue_first(connection()));
}

TEST_F(SchemaHandle, TransactionHandleRunsInsideTheTransaction) { testkit::run(joins_the_transaction(connection())); }

// `Posts` is created with a capital letter, and a view is defined over it.
task::Task<void> inspects(AnyConnection db) {
    expect_ok(co_await db.query("create table Posts (id integer)").execute());
    expect_ok(co_await db.query("create view recent as select * from Posts").execute());
    Schema schema(Executor::connection(db));
    struct Case {
        std::string_view table;
        bool exists;
    };
    // Lookups in any letter case, and with a `main.` prefix, find the table. The view named
    // `recent` doesn't count as a table.
    for (const Case& c : {Case{"posts", true}, Case{"POSTS", true}, Case{"main.posts", true}, Case{"recent", false},
                          Case{"missing", false}}) {
        SCOPED_TRACE(c.table);
        auto found = co_await schema.has_table(c.table);
        EXPECT_TRUE(found) << found.error().to_string();
    if (!(found)) co_return;
        EXPECT_EQ(*found, c.exists);
    }
    // A schema that doesn't exist yields an error result instead of `false`.
    EXPECT_FALSE(co_await schema.has_table("nowhere.posts")) << "an unknown schema is an error, not false";
}

TEST_F(SchemaHandle, FindsTablesIgnoringCaseButNotViews) { testkit::run(inspects(connection())); }

}  // namespace
}  // namespace halvern::db::schema
