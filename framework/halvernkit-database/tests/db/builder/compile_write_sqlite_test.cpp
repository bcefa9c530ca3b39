/*
 * Checks the compiled write statements against a real SQLite table. Each operation is built in a
 * plain function and compiled for SQLite with its values bound by `goldens::sqlite_statement`.
 * `run` executes it and reports the rows affected, and `users` reads the table back. The steps in
 * `writes` must run in their written order, because each count and the final rows depend on what
 * the earlier statements left behind: ids 1 and 2 from the first insert, the conflict on `a@x`,
 * and the visits the update sets before the delete filters on them.
 */
#include <halvern/db/builder/compile.hpp>
#include <halvern/db/builder/execute/operation.hpp>
#include <halvern/db/neutral/query.hpp>
#include <halvern/db/select.hpp>
#include <halvern/testkit/run.hpp>

#include "compiled_statement.hpp"
#include <halvern/testkit/temp_database.hpp>

namespace halvern::db::builder::compile {
namespace {

using execute::Conflict;
using execute::Operation;
using execute::Returning;
using neutral::value::Value;
using namespace expr;

// Provides a temporary database whose connection is reached through `manager()` under the name
// "main".
class WritesOnSqlite : public testkit::TempDatabase {};

using Row = std::tuple<std::int64_t, std::string, std::optional<std::string>, std::int64_t, std::optional<std::string>>;
using Rows = std::vector<Row>;

// Rows written or changed by the operation.
task::Task<std::uint64_t> run(AnyConnection db, Operation operation) {
    // A compile error is reported by `sqlite_statement` and comes back as an error query, so
    // `execute` below fails instead of sending SQL.
    AnyQuery query = goldens::sqlite_statement(db, std::move(operation));
    auto done = co_await std::move(query).execute();
    EXPECT_TRUE(done) << done.error().to_string();
    // A failed statement yields 0, so the caller's count comparison fails as well rather than
    // reading a missing result.
    co_return done ? done->rows_affected : 0;
}

task::Task<Rows> users(AnyConnection db) {
    // Ordering by id keeps the comparison with `expected_rows` independent of SQLite's scan order.
    auto rows = co_await db.query("SELECT id, email, name, visits, meta FROM users ORDER BY id").fetch_all_as<Row>();
    EXPECT_TRUE(rows) << rows.error().to_string();
    co_return rows ? std::move(*rows) : Rows{};
}

Operation insert(std::vector<Values> rows, Conflict conflict = {}, Returning returning = {}) {
    return Operation::Insert{Source::table("users"), std::move(rows), std::move(conflict), std::move(returning)};
}
std::vector<Values> rows_of(Values row) {
    std::vector<Values> rows;
    rows.push_back(std::move(row));
    return rows;
}
Select users_where(Condition filter) {
    Select s(Source::table("users as u"));
    s.filter.push_back(std::move(filter));
    return s;
}

// After the inserts, the upsert and the update (built in a plain function: g++ 12 can't hold an
// initializer list in a coroutine frame).
Rows expected_rows() {
    // The update writes both JSON paths into `meta`. `a@x` goes from "{}" to this text, and `b@x`
    // has its "light" theme overwritten and `on` added, so both end with the same text.
    const std::string meta = R"({"theme":"dark","on":true})";
    // Traced: `a@x` keeps a null name and gets visits 7 from the update. `b@x` gets name "B" and
    // visits 0+1 from the upsert, then 7 from the update. `c@x` is excluded by the update filter,
    // so it keeps the default visits 0 and a null meta.
    return {Row{1, "a@x", std::nullopt, 7, meta}, Row{2, "b@x", "B", 7, meta}, Row{3, "c@x", "C", 0, std::nullopt}};
}

// The statements, built in plain functions: g++ 12 can't hold string-literal arguments in a
// coroutine frame.
Operation insert_two() {
    // The second row sets its columns in the other order; the compiler lays out every row's values
    // by the first row's columns.
    std::vector<Values> two = rows_of(Values().set("email", "a@x").set("meta", "{}"));
    two.push_back(Values().set("meta", "{\"theme\":\"light\"}").set("email", "b@x"));
    return insert(std::move(two));
}
Operation insert_returning_id() {
    // The two earlier rows took ids 1 and 2, so the returned `id` of this row is 3.
    return insert(rows_of(Values().set("email", "c@x").set("name", "C")), {}, Returning{Returning::Column{"id"}});
}
// `a@x` already exists, and the UNIQUE email makes the ignored conflict write 0 rows.
Operation insert_or_ignore() { return insert(rows_of(Values().set("email", "a@x")), Conflict{Conflict::Ignore{}}); }
Operation upsert() {
    // On conflict, `name` takes the value the insert proposed, and `visits` is raised by 1 from
    // the stored value.
    Values on_conflict = Values().set("name", excluded("name")).set("visits", Expr::Binary{col("visits"), BinaryOp::add, Expr(1)});
    return insert(rows_of(Values().set("email", "b@x").set("name", "B")),
                  Conflict{Conflict::Upsert{{col("email")}, std::move(on_conflict)}});
}
Operation update_json_and_visits() {
    // The source is aliased `u`, so the filter and the `u.visits` target use that qualifier;
    // excluding `c@x` leaves 2 rows to update.
    return Operation::Update{users_where(col("u.email").compare("c@x", CompareOp::ne)),
                             Values().set("meta->theme", "dark").set("meta->on", true).set("u.visits", 7)};
}
// After the update, rows 1 and 2 have visits 7 and row 3 has 0, so 2 rows are deleted.
Operation delete_visited() { return Operation::Delete{users_where(col("u.visits").compare(0, CompareOp::gt))}; }
// Only `c@x` remains at this point, so the truncate is expected to report 1 row.
Operation truncate() { return Operation::Truncate{Source::table("users")}; }

task::Task<void> writes(AnyConnection db) {
    // The UNIQUE email gives the ignore and upsert cases their conflict, and the visits default
    // lets the inserts leave that column out.
    auto made = co_await db.query("CREATE TABLE users (id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE, name TEXT, "
                                  "visits INTEGER NOT NULL DEFAULT 0, meta TEXT)")
                    .execute_unprepared();
    EXPECT_TRUE(made) << made.error().to_string();

    EXPECT_EQ(co_await run(db, insert_two()), 2u);
    AnyQuery returning = goldens::sqlite_statement(db, insert_returning_id());
    // A failed fetch counts as no value via `value_or`, so the equality with 3 fails instead of
    // throwing.
    auto id = co_await std::move(returning).fetch_scalar<std::int64_t>();
    EXPECT_EQ(id.value_or(std::nullopt), 3);
    EXPECT_EQ(co_await run(db, insert_or_ignore()), 0u);
    // A row updated through the upsert path counts as 1 affected row.
    EXPECT_EQ(co_await run(db, upsert()), 1u);
    EXPECT_EQ(co_await run(db, update_json_and_visits()), 2u);
    Rows written = co_await users(db);
    EXPECT_EQ(written, expected_rows());

    EXPECT_EQ(co_await run(db, delete_visited()), 2u);
    EXPECT_EQ((co_await users(db)).size(), 1u);
    EXPECT_EQ(co_await run(db, truncate()), 1u);
    EXPECT_EQ((co_await users(db)).size(), 0u);
}

TEST_F(WritesOnSqlite, InsertUpsertUpdateDeleteAndTruncateRunAsCompiled) {
    auto db = *manager()->connection("main");
    testkit::run(writes(db));
}

}  // namespace
}  // namespace halvern::db::builder::compile
