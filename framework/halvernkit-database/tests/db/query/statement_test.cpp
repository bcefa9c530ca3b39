/*
 * Runs queries against a temporary SQLite database to check binding, execution and decoding
 * through a connection. Each TEST_F takes the "main" connection from the fixture's manager and
 * hands a coroutine to testkit::run, which drives it to completion; most coroutines call setup
 * first to create the posts table. The cases cover row counts and insert ids, argument-encoding
 * failures and the context appended to error text, SQL expansion, typed NULLs, RETURNING ids wider
 * than the declared column type, temporal text under a chosen precision, driver error codes,
 * unknown connections and password hashes stored as text.
 */
#include <halvern/db/neutral/query.hpp>
#include <halvern/hash.hpp>
#include <halvern/testkit/run.hpp>

#include <halvern/testkit/temp_database.hpp>

namespace halvern::db {
namespace {

using neutral::value::Kind;
using neutral::value::Value;

// Fixture supplying a temporary database, its settings and the manager that owns its connections.
class Statements : public testkit::TempDatabase {};

// Creates posts with a NOT NULL title and a SMALLINT column n that later cases rely on;
// execute_unprepared runs the DDL without binding anything.
task::Task<void> setup(AnyConnection db) {
    auto made = co_await db.query("CREATE TABLE posts (id INTEGER PRIMARY KEY, title TEXT NOT NULL, body TEXT, n SMALLINT)")
                    .execute_unprepared();
    EXPECT_TRUE(made) << made.error().to_string();
}

task::Task<void> round_trip(AnyConnection db) {
    co_await setup(db);
    // Binds a text value and a text-typed NULL; as the first row in a fresh table, its id comes
    // back as 1.
    auto inserted = co_await db.query("INSERT INTO posts (title, body) VALUES (?, ?)")
                        .bind(Value(std::string("hello")))
                        .bind(Value::text_null())
                        .execute();
    EXPECT_TRUE(inserted);
    EXPECT_EQ(inserted->rows_affected, 1u);
    EXPECT_EQ(inserted->last_insert_id, 1);
    // Decodes each row into a tuple; the optional third element lets the NULL body decode as
    // nullopt instead of failing.
    auto rows = co_await db.query("SELECT id, title, body FROM posts").fetch_all_as<std::tuple<std::int64_t, std::string, std::optional<std::string>>>();
    EXPECT_TRUE(rows);
    EXPECT_EQ(rows->size(), 1u);
    EXPECT_EQ(std::get<1>(rows->front()), "hello");
    EXPECT_EQ(std::get<2>(rows->front()), std::nullopt);
    // fetch_scalar yields a result wrapping an optional, so value_or(-1) returns the count only if
    // a row came back.
    auto count = co_await db.query("SELECT count(*) FROM posts").fetch_scalar<std::int64_t>();
    EXPECT_EQ(count->value_or(-1), 1);
    // No row has id 9, so the query succeeds with an empty optional rather than an error.
    auto none = co_await db.query("SELECT title FROM posts WHERE id = ?").bind(Value(std::int64_t{9})).fetch_optional();
    EXPECT_TRUE(none && !*none);
    auto updated = co_await db.query("UPDATE posts SET body = 'b' WHERE id = 1").execute_update();
    EXPECT_EQ(updated.value_or(0), 1u);
    // Asking an UPDATE for its column names returns an empty list without running it: the later
    // read of body still sees 'b', not 'c'.
    auto names = co_await db.query("UPDATE posts SET body = 'c'").column_names();
    EXPECT_TRUE(names && names->empty());
    auto unchanged = co_await db.query("SELECT body FROM posts").fetch_scalar<std::string>();
    EXPECT_EQ(unchanged->value_or(""), "b");
}

TEST_F(Statements, BindRunAndDecodeOnARealFile) {
    auto db = *manager()->connection("main");
    testkit::run(round_trip(db));
}

task::Task<void> encoding(AnyConnection db) {
    co_await setup(db);
    // 9223372036854775808 is one past the largest int64, so binding it as a signed integer can't
    // be encoded. The binding is still stored, which is why three bindings are counted while
    // arguments() reports the failure at $2.
    auto statement = query::Statement(query::ConnectionTarget{db}, "SELECT ?, ?, ?")
                         .bind(std::int64_t{1})
                         .bind(neutral::value::SignedInteger{9223372036854775808u})
                         .bind(std::string("never encoded"));
    EXPECT_EQ(statement.bindings().size(), 3u);
    EXPECT_EQ(statement.arguments().error(), "Encoding argument $2 failed: number too large to fit in target type");
    // Running the statement surfaces the same encoding error, now followed by the connection name,
    // driver and SQL in parentheses.
    auto ran = co_await std::move(statement).fetch_all();
    EXPECT_FALSE(ran);
    EXPECT_EQ(ran.error().to_string(), "Encoding argument $2 failed: number too large to fit in target type "
                                       "(Connection: main, Driver: SQLite, SQL: SELECT ?, ?, ?)");
    // The largest int64 value, bound as unsigned, still fits and decodes back unchanged.
    auto fits = co_await db.query("SELECT ?").bind(Value(std::uint64_t{9223372036854775807u})).fetch_scalar<std::int64_t>();
    EXPECT_EQ(fits->value_or(0), 9223372036854775807);
    // Bindings on an unprepared run are refused outright, and no connection context is added to
    // the text.
    auto bound = co_await db.query("SELECT 1; SELECT 2").bind(Value(true)).execute_unprepared();
    EXPECT_EQ(bound.error().to_string(), "unprepared database statements don't accept bindings");
    // push_value appends a placeholder for its value to sql, as the reported SQL IN (?) shows; the
    // run still fails with the expansion error.
    std::string sql = "SELECT 1 WHERE 1 IN (";
    auto expanded = co_await db.query("").push_value(sql, Value(std::int64_t{1})).finish_sql(sql + ")", true).fetch_all();
    EXPECT_EQ(expanded.error().to_string(), "SQL expansion requires at least one value or row (Connection: main, "
                                            "Driver: SQLite, SQL: SELECT 1 WHERE 1 IN (?))");
    // Each typed NULL reaches SQLite as NULL.
    auto nulls = co_await db.query("SELECT ? IS NULL AND ? IS NULL AND ? IS NULL")
                     .bind(Value::null(Kind::timestamp))
                     .bind(Value::null(Kind::json))
                     .bind(Value::null(Kind::unsigned_integer))
                     .fetch_scalar<bool>();
    EXPECT_EQ(nulls->value_or(false), true);
}

TEST_F(Statements, KeepsTheFirstEncodingFailureForTheRun) {
    auto db = *manager()->connection("main");
    testkit::run(encoding(db));
}

task::Task<void> inserted_ids(AnyConnection db) {
    co_await setup(db);
    // 9007199254740993 is 2^53 + 1, beyond the integers a double holds exactly, so matching it
    // shows the id stays a 64-bit integer.
    auto id = co_await db.query("INSERT INTO posts (id, title) VALUES (9007199254740993, 'a') RETURNING id").insert_returning_id();
    EXPECT_EQ(id->value_or(0), 9007199254740993);
    // `n` is declared SMALLINT; a returned 40000 is still the id.
    auto wide = co_await db.query("INSERT INTO posts (title, n) VALUES ('b', 40000) RETURNING n").insert_returning_id();
    EXPECT_TRUE(wide) << wide.error().to_string();
    EXPECT_EQ(wide->value_or(0), 40000);
    // Two returned columns can't be read as one id.
    auto two = co_await db.query("INSERT INTO posts (title) VALUES ('c') RETURNING id, title").insert_returning_id();
    EXPECT_EQ(two.error().to_string(), "an insert returning ID must return exactly one column");
    // A NULL in the single returned column fails decoding instead of producing an id.
    auto null = co_await db.query("INSERT INTO posts (title) VALUES ('d') RETURNING body").insert_returning_id();
    EXPECT_TRUE(!null && null.error().to_string().starts_with("error occurred while decoding column 0: unexpected null"));
    // WHERE 0 inserts nothing, so RETURNING yields no row and the id comes back as an empty
    // optional, not an error.
    auto nothing = co_await db.query("INSERT INTO posts (title) SELECT 'e' WHERE 0 RETURNING id").insert_returning_id();
    EXPECT_TRUE(nothing && !*nothing);
}

TEST_F(Statements, InsertedIdsAreSixtyFourBitWhateverTheDeclaredType) {
    auto db = *manager()->connection("main");
    testkit::run(inserted_ids(db));
}

task::Task<void> temporal_binds(AnyConnection db) {
    using neutral::DateTime;
    // The timestamp's 123456789 nanoseconds render as .123 with a +00:00 offset, the date-time's
    // 120000000 as .120 with a space and no offset, and the year -44 as -0044; three digits come
    // from the precision set in the TEST_F below.
    auto text = co_await db.query("SELECT ? || '|' || ? || '|' || ?")
                    .bind(Value(neutral::Timestamp{1709622489, 123'456'789}))
                    .bind(Value::of<Kind::date_time>(DateTime{{2024, 3, 5}, {7, 8, 9, 120'000'000}}))
                    .bind(Value::of<Kind::date>(neutral::Date{-44, 3, 15}))
                    .fetch_scalar<std::string>();
    EXPECT_EQ(text->value_or(""), "2024-03-05T07:08:09.123+00:00|2024-03-05 07:08:09.120|-0044-03-15");
}

TEST_F(Statements, TemporalValuesBindAsTextInTheConnectionsPrecision) {
    // time_precision is set before the manager is built, so the connection it hands out renders
    // three fractional digits.
    auto settings = this->settings();
    settings.time_precision = 3;
    auto db = *manager(settings)->connection("main");
    testkit::run(temporal_binds(db));
}

task::Task<void> failing(AnyConnection db) {
    co_await setup(db);
    // A NULL title breaks the NOT NULL constraint from setup; the driver's message comes first,
    // then the connection context.
    auto violated = co_await db.query("INSERT INTO posts (title) VALUES (NULL)").execute();
    EXPECT_FALSE(violated);
    EXPECT_EQ(violated.error().to_string(), "NOT NULL constraint failed: posts.title (Connection: main, Driver: "
                                            "SQLite, SQL: INSERT INTO posts (title) VALUES (NULL))");
    // driver_error_of can return null, hence the check; the driver error it finds keeps its code
    // as text.
    const auto* driver = diagnostics::driver_error_of(violated.error());
    EXPECT_TRUE(driver != nullptr && driver->code == "1299");
}

TEST_F(Statements, ErrorsCarryTheDriversMessageAndCode) {
    auto db = *manager()->connection("main");
    testkit::run(failing(db));
}

TEST_F(Statements, UnknownConnectionsAndOtherDrivers) {
    auto database = manager();
    // An undefined name fails at lookup.
    EXPECT_EQ(database->connection("nope").error().to_string(), "database connection `nope` isn't defined");
    // A postgres URL can be added, but fetching that connection then fails with the
    // unsupported-or-disabled driver message.
    database->add_connection("pg", config::database::Connection::url("postgres://localhost/x"));
    EXPECT_EQ(database->connection("pg").error().to_string(), "database connection `pg` uses an unsupported or disabled driver");
}

task::Task<void> stored_hash(AnyConnection db) {
    auto made = co_await db.query("CREATE TABLE users (password TEXT NOT NULL)").execute_unprepared();
    EXPECT_TRUE(made);
    // The hash is bound as a Value and written into a TEXT column.
    const hash::PasswordHash hash("$2y$12$abcdefghijklmnopqrstuuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ012");
    auto inserted = co_await db.query("INSERT INTO users (password) VALUES (?)").bind(Value(hash)).execute();
    EXPECT_TRUE(inserted);
    // Read as a string it equals as_str(), and read as a PasswordHash it equals the original, so
    // the stored form is the hash's text in both directions.
    auto text = co_await db.query("SELECT password FROM users").fetch_scalar<std::string>();
    EXPECT_EQ(text.value_or(std::nullopt).value_or(""), hash.as_str());
    auto back = co_await db.query("SELECT password FROM users").fetch_scalar<hash::PasswordHash>();
    EXPECT_EQ(back.value_or(std::nullopt), hash);
}

TEST_F(Statements, APasswordHashIsStoredAsItsText) {
    testkit::run(stored_hash(*manager()->connection("main")));
}

}  // namespace
}  // namespace halvern::db
