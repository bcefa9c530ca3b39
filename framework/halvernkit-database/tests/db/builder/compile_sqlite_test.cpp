/*
 * Runs statements from the query compiler against a real SQLite table and checks which rows come
 * back, so the generated SQL is tested by execution rather than by its text. `setup` creates and
 * fills a four-row `posts` table. `ids` compiles a `Select` and collects its `posts.id` column,
 * and `posts` wraps one filter into a select over that table. `filters` and `shapes` are
 * coroutines that each call `setup` first, and the two `TEST_F` cases drive them to completion
 * with `testkit::run`.
 */
#include <halvern/db/builder/compile.hpp>
#include <halvern/db/builder/execute/operation.hpp>
#include <halvern/db/neutral/query.hpp>
#include <halvern/db/select.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/testkit/run.hpp>

#include "compiled_statement.hpp"
#include <halvern/testkit/temp_database.hpp>

namespace halvern::db::builder::compile {
namespace {

using execute::Operation;
using neutral::value::Kind;
using neutral::value::Value;
using namespace expr;
using goldens::json;

// An empty subclass of the temp-database fixture: its `manager()` supplies the "main" connection
// that both tests run on.
class CompiledOnSqlite : public testkit::TempDatabase {};

// The INTEGER PRIMARY KEY gives the rows ids 1 to 4 in insertion order, and every expected id list
// below depends on that order and on these values. Row 2's NULL votes and row 4's NULL meta and at
// are the null cases that the filters test.
task::Task<void> setup(AnyConnection db) {
    auto made = co_await db.query("CREATE TABLE posts (id INTEGER PRIMARY KEY, title TEXT NOT NULL, votes INTEGER, "
                                  "meta TEXT, at TEXT)")
                    .execute_unprepared();
    EXPECT_TRUE(made) << made.error().to_string();
    auto filled = co_await db.query("INSERT INTO posts (title, votes, meta, at) VALUES "
                                    "('Alpha', 5, '{\"theme\":\"dark\",\"tags\":[1,\"a\"]}', '2024-03-09 10:00:00'), "
                                    "('beta_*', NULL, '{\"theme\":\"light\",\"tags\":[]}', '2023-01-01 00:00:00'), "
                                    "('Gamma%', 9, '{\"tags\":[2]}', '2024-12-31 23:59:59'), "
                                    "('alpha', 1, NULL, NULL)")
                      .execute_unprepared();
    EXPECT_TRUE(filled) << filled.error().to_string();
}

// Replaces whatever columns the caller set, so every select yields only ids. On failure it records
// the error and returns an empty list, which lets the caller's EXPECT_EQ fail instead of reading a
// missing value.
task::Task<std::vector<std::int64_t>> ids(AnyConnection db, Select select) {
    select.columns = {Selection(col("posts.id"))};
    // Built apart from the co_await: g++ 12 mishandles such temporaries inside one.
    AnyQuery query = goldens::sqlite_statement(db, Operation::Select{std::move(select)});
    auto rows = co_await std::move(query).fetch_all_as<std::int64_t>();
    EXPECT_TRUE(rows) << rows.error().to_string();
    co_return rows ? std::move(*rows) : std::vector<std::int64_t>{};
}

// A select over `posts` with exactly one filter, which callers extend with ordering, paging or
// locks.
Select posts(Condition filter) {
    Select s(Source::table("posts"));
    s.filter.push_back(std::move(filter));
    return s;
}

// A filter and the ids of the rows it keeps, in id order (a table built in a plain function:
// g++ 12 can't hold an initializer list in a coroutine frame).
struct FilterCase {
    std::string_view name;
    Condition filter;
    std::vector<std::int64_t> expected;
};

std::vector<FilterCase> filter_cases() {
    // Worked results: "json contains nothing" keeps rows 1 to 3 because row 4's meta is NULL.
    // "glob wildcards" keeps Alpha and alpha because `_` matches either case. "null-safe distinct"
    // keeps row 2, since NULL counts as different from 5. "sequence" keeps only row 2, the one row
    // where the last member, votes is null, holds.
    return {
        FilterCase{"json text", col("meta->theme").eq("dark"), {1}},
        FilterCase{"json key", Condition::JsonHasKey{col("meta->theme")}, {1, 2}},
        FilterCase{"json contains", Condition::JsonContains{col("meta->tags"), json("[1, \"a\"]")}, {1}},
        FilterCase{"json contains nothing", Condition::JsonContains{col("meta->tags"), json("[]")}, {1, 2, 3}},
        FilterCase{"json length", Expr(Expr::JsonLength{col("meta->tags")}).compare(1, CompareOp::ge), {1, 3}},
        FilterCase{"glob keeps case and escapes", Condition::Like{col("title"), "%\\*", LikeEscape::backslash, LikeCase::sensitive}, {2}},
        FilterCase{"glob wildcards", Condition::Like{col("title"), "_lpha", LikeEscape::driver, LikeCase::sensitive}, {1, 4}},
        FilterCase{"like ignores case", Condition::Like{col("title"), "gamma\\%", LikeEscape::backslash, LikeCase::insensitive}, {3}},
        FilterCase{"distinct from null", Condition::Distinct{col("votes"), Value::null(Kind::integer)}, {1, 3, 4}},
        FilterCase{"null-safe distinct", Condition::Distinct{col("votes"), 5}, {2, 3, 4}},
        FilterCase{"year", Expr(Expr::Function{DatePart::year, col("at")}).eq(2024), {1, 3}},
        FilterCase{"in and between", Condition(Condition::In{col("id"), InList{std::vector<Expr>{1, 3}}}).and_(Condition::Between{col("votes"), 2, 9}), {1, 3}},
        FilterCase{"sequence", Expr(Expr::Sequence{{col("votes").compare(6, CompareOp::gt), col("votes").is_null()}}).eq(1), {2}},
    };
}

task::Task<void> filters(AnyConnection db) {
    co_await setup(db);
    using Ids = std::vector<std::int64_t>;
    // Votes above 0 keep rows 1, 3 and 4 (5, 9, 1). Sorting by votes descending gives 3, 1, 4, and
    // skipping one and taking two leaves 1 and 4. The expected ids show the statement still runs
    // on SQLite with a skip-locked lock requested.
    Select ordered = posts(col("votes").compare(0, CompareOp::gt));
    ordered.order_by.push_back(col("votes").desc());
    ordered.limit = 2;
    ordered.offset = 1;
    ordered.lock = Lock{Lock::Strength::update, Lock::Wait::skip_locked};
    Ids paged = co_await ids(db, std::move(ordered));
    EXPECT_EQ(paged, (Ids{1, 4}));

    // SQLite accepts OFFSET only after a LIMIT, so an offset alone must still compile to something
    // that runs. Skipping three of ids 1 to 4 leaves 4.
    Select only_offset = posts(Condition::always());
    only_offset.order_by.push_back(col("id").asc());
    only_offset.offset = 3;
    Ids skipped = co_await ids(db, std::move(only_offset));
    EXPECT_EQ(skipped, (Ids{4}));

    // The returned vector lives until the loop ends, and the non-const reference lets each filter
    // be moved into its select.
    for (FilterCase& c : filter_cases()) {
        Select s = posts(std::move(c.filter));
        s.order_by.push_back(col("id").asc());
        Ids kept = co_await ids(db, std::move(s));
        EXPECT_EQ(kept, c.expected) << c.name;
    }
}

TEST_F(CompiledOnSqlite, FiltersRunAsCompiled) {
    // Dereferences the connection lookup without checking it, so the fixture must have opened
    // "main".
    auto db = *manager()->connection("main");
    testkit::run(filters(db));
}

task::Task<void> shapes(AnyConnection db) {
    co_await setup(db);
    // Row 2's title holds `_` and `*`, which an equality must match literally, so the exists test
    // comes back true.
    AnyQuery asked = goldens::sqlite_statement(db, Operation::Exists{posts(col("title").eq("beta_*"))});
    auto exists = co_await std::move(asked).fetch_scalar<bool>();
    EXPECT_EQ(exists.value_or(std::nullopt), true);

    // The members give {1} and {2, 3, 4}. Ordering the combined ids descending and keeping 3
    // yields 4, 3, 2.
    Source::Union both{true, {}};
    // The loop takes each condition by value because initializer-list elements are const and can
    // only be moved from a copy.
    for (Condition filter : {col("id").eq(1), col("id").compare(2, CompareOp::ge)}) {
        Select member = posts(std::move(filter));
        member.columns = {Selection(col("posts.id"))};
        both.queries.emplace_back(std::move(member));
    }
    Select all(std::move(both));
    all.order_by.push_back(col("posts.id").desc());
    all.limit = 3;
    AnyQuery union_query = goldens::sqlite_statement(db, Operation::Select{std::move(all)});
    auto unioned = co_await std::move(union_query).fetch_all_as<std::int64_t>();
    EXPECT_EQ(unioned.value_or(std::vector<std::int64_t>{}), (std::vector<std::int64_t>{4, 3, 2}));

    // The subquery keeps rows with votes 5, 9 and 1, so the mean is 15 / 3 = 5.0 and the count is
    // 3.
    Select averages(Source(Source::Subquery{posts(col("votes").is_null().not_()), "voted"}));
    averages.columns = {avg(col("voted.votes")).alias("mean"), count(col("*")).alias("n")};
    AnyQuery aggregate = goldens::sqlite_statement(db, Operation::Select{std::move(averages)});
    auto mean = co_await std::move(aggregate).fetch_optional_as<std::tuple<double, std::int64_t>>();
    // Reports "no row" when the query succeeded but returned nothing. The early return keeps the
    // checks below from dereferencing an empty result.
    EXPECT_TRUE(mean && *mean) << (mean ? "no row" : mean.error().to_string());
    if (!mean || !*mean) co_return;
    EXPECT_DOUBLE_EQ(std::get<0>(**mean), 5.0);
    EXPECT_EQ(std::get<1>(**mean), 3);
}

TEST_F(CompiledOnSqlite, ExistsUnionsAndAggregatesRun) {
    auto db = *manager()->connection("main");
    testkit::run(shapes(db));
}

}  // namespace
}  // namespace halvern::db::builder::compile
