#include <halvern/db/migrations/database.hpp>
#include <halvern/db/neutral/query.hpp>
#include <halvern/db/neutral/transaction.hpp>
#include <halvern/testkit/run.hpp>

#include <halvern/testkit/temp_database.hpp>

#include <mutex>

namespace halvern::db::migrations::database {
namespace {

class DropAllTables : public testkit::TempDatabase {
protected:
    // One pooled connection, so a pragma read afterwards sees the connection the drops ran on.
    AnyConnection connect(bool foreign_keys) const {
        auto settings = settings_with_faults();
        settings.max_connections = 1;
        if (!foreign_keys) settings.statements.push_back("pragma foreign_keys = off");
        return *manager(std::move(settings))->connection("main");
    }
};

task::Task<void> exec(AnyConnection db, std::string sql) {
    auto done = co_await db.query(std::move(sql)).execute_unprepared();
    EXPECT_TRUE(done) << done.error().to_string();
}

task::Task<std::int64_t> scalar(AnyConnection db, std::string sql) {
    auto value = co_await db.query(std::move(sql)).fetch_scalar<std::int64_t>();
    EXPECT_TRUE(value) << value.error().to_string();
    // Gives -1 when the query fails or yields no value, so a failure never equals the 0 or 1 the
    // tests compare against.
    co_return value && *value ? **value : -1;
}

// Tables that reference each other both ways, rows in them, indexes, a trigger, views, a
// full-text index with its shadow tables, a name with a double quote, and the migrations table.
task::Task<void> fill(AnyConnection db) {
    co_await exec(db,
                  "create table users (id integer primary key autoincrement, best_post_id integer references "
                  "posts (id));"
                  "create table posts (id integer primary key, user_id integer not null references users (id));"
                  "create index posts_user_id on posts (user_id);"
                  "create table \"odd\"\"name\" (id integer primary key);"
                  "create table migrations (id integer primary key, migration text, batch integer);"
                  "create trigger users_touch after update on users begin select 1; end;"
                  "create view user_posts as select users.id from users join posts on posts.user_id = users.id;"
                  "create view \"recent\"\"posts\" as select * from posts;"
                  "create virtual table notes using fts5(body);"
                  "insert into users (id) values (1);"
                  "insert into posts (id, user_id) values (1, 1);"
                  "update users set best_post_id = 1;"
                  "insert into notes (body) values ('hello');");
}

task::Task<void> drops_everything(AnyConnection db, bool foreign_keys) {
    co_await fill(db);
    auto before = co_await list_tables(db);
    EXPECT_TRUE(before) << before.error().to_string();
    // The listing holds views first and tables second, each quoted with inner quotes doubled. The
    // index, the trigger, the full-text shadow tables and sqlite_sequence do not appear, only the
    // virtual table notes itself.
    EXPECT_EQ(*before, (Listing{{"\"recent\"\"posts\"", "\"user_posts\""},
                                {"\"migrations\"", "\"notes\"", "\"odd\"\"name\"", "\"posts\"", "\"users\""}}));
    auto dropped = co_await drop_all_tables(db);
    EXPECT_TRUE(dropped) << dropped.error().to_string();
    // The backslash escape makes the underscore literal, so only SQLite's own sqlite_ entries are
    // left out; a bare `_` would match any character.
    EXPECT_EQ(co_await scalar(db, "select count(*) from sqlite_schema where name not like 'sqlite\\_%' escape '\\'"), 0);
    EXPECT_EQ(co_await scalar(db, "pragma foreign_keys"), foreign_keys ? 1 : 0);
}

TEST_F(DropAllTables, DropsTablesViewsIndexesAndVirtualTablesWithForeignKeysOn) {
    testkit::run(drops_everything(connect(true), true));
}

TEST_F(DropAllTables, LeavesForeignKeysOffWhenTheyWereOff) {
    testkit::run(drops_everything(connect(false), false));
}

// Every statement a connection runs, seen before it runs.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> sql;
    std::optional<std::string> fail;
};

sqlite::StatementHook recording(std::shared_ptr<Recorder> recorder) {
    return [recorder](std::string_view sql) -> std::optional<sqlite::DriverError> {
        std::lock_guard lock(recorder->mutex);
        recorder->sql.emplace_back(sql);
        // Returning an error from the hook fails that statement; the match is on the whole
        // statement text.
        if (recorder->fail && sql == *recorder->fail) return testkit::busy();
        return std::nullopt;
    };
}

TEST_F(DropAllTables, AnEmptyDatabaseRunsOnlyTheListing) {
    auto db = connect(true);
    testkit::run(exec(db, "select 1"));  // the connection's own set-up runs before the recording
    auto recorder = std::make_shared<Recorder>();
    // The value from fail_statements is kept in a variable for the rest of the test instead of
    // being discarded.
    auto faults = fail_statements(recording(recorder));
    auto dropped = testkit::run(drop_all_tables(db));
    EXPECT_TRUE(dropped) << dropped.error().to_string();
    std::lock_guard lock(recorder->mutex);
    EXPECT_EQ(recorder->sql, std::vector<std::string>{std::string(listing_sql(backend::Dialect::sqlite))});
}

task::Task<void> failed_drop(AnyConnection db, std::shared_ptr<Recorder> recorder) {
    co_await exec(db, "create table a (id integer primary key); create table b (id integer primary key)");
    {
        std::lock_guard lock(recorder->mutex);
        // Set only after the tables exist, so the create statements above are not failed by the
        // hook.
        recorder->fail = "DROP TABLE \"a\"";
    }
    auto dropped = co_await drop_all_tables(db);
    EXPECT_FALSE(dropped);
    if (!dropped) {
        EXPECT_NE(dropped.error().to_string().find("DROP TABLE \"a\""), std::string::npos) << dropped.error().to_string();
    }
    EXPECT_EQ(co_await scalar(db, "pragma foreign_keys"), 1);
    // Both tables survive: the failed drop of a comes first, and the drop of b is never attempted.
    EXPECT_EQ(co_await scalar(db, "select count(*) from sqlite_schema where type = 'table'"), 2);
}

TEST_F(DropAllTables, AFailedDropStopsAndStillSwitchesForeignKeysBackOn) {
    auto recorder = std::make_shared<Recorder>();
    auto faults = fail_statements(recording(recorder));
    testkit::run(failed_drop(connect(true), recorder));
    std::lock_guard lock(recorder->mutex);
    auto ran = [&](std::string_view sql) { return std::find(recorder->sql.begin(), recorder->sql.end(), sql) != recorder->sql.end(); };
    // Checked against the recording because the failure happens between switching foreign keys off
    // and switching them back on.
    EXPECT_TRUE(ran("PRAGMA foreign_keys = ON"));
    EXPECT_FALSE(ran("DROP TABLE \"b\""));
}

task::Task<void> inside_transaction(AnyConnection db) {
    co_await exec(db, "create table a (id integer primary key)");
    // Passes the transaction's connection, which drop_all_tables refuses with the error checked
    // below.
    auto dropped = co_await run_in_transaction(db, [](const AnyTransaction& tx) { return drop_all_tables(tx.connection()); });
    EXPECT_FALSE(dropped);
    if (!dropped) {
        EXPECT_EQ(dropped.error().to_string(),
                  "database connection `main` has a transaction open, and a native connection from its pool would "
                  "work outside it; use `Transaction::native` for the transaction's connection, or "
                  "`outside_transaction()` for one beside it");
    }
    // The refusal happens before anything is dropped, so table a is still there.
    EXPECT_EQ(co_await scalar(db, "select count(*) from sqlite_schema where name = 'a'"), 1);
}

TEST_F(DropAllTables, RefusesInsideAnOpenTransaction) {
    // Uses plain settings, with no fault hook and no single-connection limit.
    auto settings = this->settings();
    testkit::run(inside_transaction(*manager(std::move(settings))->connection("main")));
}

TEST(DropStatements, ListingsPerDialectAndJoinedDrops) {
    // Lengths of the listing texts, pinned so that any change to a listing shows up here.
    EXPECT_EQ(listing_sql(backend::Dialect::postgresql).size(), 335u);
    EXPECT_EQ(listing_sql(backend::Dialect::mysql).size(), 233u);
    EXPECT_EQ(listing_sql(backend::Dialect::mariadb), listing_sql(backend::Dialect::mysql));
    EXPECT_EQ(listing_sql(backend::Dialect::sqlite).size(), 220u);
    // Views are joined into one DROP VIEW and tables into one DROP TABLE, with the views'
    // statement first.
    EXPECT_EQ(joined_drops(Listing{{"\"a\".\"v1\"", "\"a\".\"v2\""}, {"\"a\".\"t1\"", "\"a\".\"t2\"", "\"a\".\"t3\""}}),
              (std::vector<std::string>{"DROP VIEW \"a\".\"v1\", \"a\".\"v2\"",
                                        "DROP TABLE \"a\".\"t1\", \"a\".\"t2\", \"a\".\"t3\""}));
    // An empty view list gives no DROP VIEW at all.
    EXPECT_EQ(joined_drops(Listing{{}, {"`t`"}}), std::vector<std::string>{"DROP TABLE `t`"});
    EXPECT_TRUE(joined_drops(Listing{}).empty());
}

}  // namespace
}  // namespace halvern::db::migrations::database
