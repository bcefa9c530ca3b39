/*
 * Tests for relation aggregates such as count, exists, sum, max, min and avg. First it checks the
 * SQL each aggregate selects under the alias `halvern_aggregate`, then how a result row or a
 * parent with no rows is stored into an `AggregateState`. The hand-built rows put a parent key of
 * 5 first, so reading the wrong column would show up. The last test stores rows from a real
 * grouped query on the fake model database.
 */
#include <halvern/db/builder/compile.hpp>
#include <halvern/model/aggregate.hpp>

#include "model/fixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::model::aggregate {
namespace {

using halvern::model::fakes::Post;
using db::neutral::row::Columns;
using db::neutral::row::Row;
using db::neutral::row::SqlValue;
using db::neutral::row::StorageClass;
using db::neutral::value::Kind;
using db::neutral::value::Value;
using loaded::AggregateState;

// Builds a value of the integer storage class; the test rows use it for the parent key and for
// aggregate results.
SqlValue integer(std::int64_t value) { return SqlValue{StorageClass::integer, value, 0, {}}; }
SqlValue text(std::string value) { return SqlValue{StorageClass::text, 0, 0, std::move(value)}; }

// A result row of a relation's aggregate statement: the parent's key first, then the value.
Row keyed_row(SqlValue value) {
    return Row(Columns::make({"halvern_key", "halvern_aggregate"}, {"", ""}), {integer(5), std::move(value)});
}

// Compiles a select on `posts` with only the aggregate's column in it. On failure it returns the
// error text, so a broken compile shows up as a readable mismatch.
std::string select_sql(const Aggregate& request) {
    db::Select select(db::builder::expr::Source::table("posts"));
    select.columns.push_back(request.select());
    auto compiled = db::builder::compile::compile(db::backend::Dialect::sqlite, db::builder::execute::Operation::Select{std::move(select)});
    return compiled ? compiled->sql : "error: " + compiled.error().to_string();
}

TEST(Aggregate, SelectsItsFunctionUnderTheReservedAlias) {
    EXPECT_EQ(select_sql(Aggregate::count()), "select count(*) as `halvern_aggregate` from `posts`");
    // `exists` selects the same count(*) and is only turned into a true or false when the row is
    // stored.
    EXPECT_EQ(select_sql(Aggregate::exists()), "select count(*) as `halvern_aggregate` from `posts`");
    EXPECT_EQ(select_sql(Aggregate::of(AggregateKind::sum, Post::columns::user_id)),
              "select sum(`posts`.`user_id`) as `halvern_aggregate` from `posts`");
    // avg is wrapped in a cast to real, so an average of integers still reads as a real value.
    EXPECT_EQ(select_sql(Aggregate::of(AggregateKind::avg, Post::columns::user_id)),
              "select cast(avg(`posts`.`user_id`) as real) as `halvern_aggregate` from `posts`");
    EXPECT_EQ(name(AggregateKind::sum), "sum");
    EXPECT_EQ(name(AggregateKind::max), "max");
    EXPECT_EQ(name(AggregateKind::min), "min");
    EXPECT_EQ(name(AggregateKind::avg), "avg");
}

TEST(Aggregate, CountAndExistsReadTheAliasNotTheFirstColumn) {
    AggregateState state;
    // The row's first column holds key 5, so a count of 2 proves the value was read from the
    // alias.
    ASSERT_TRUE(Aggregate::count().store(state, keyed_row(integer(2))));
    EXPECT_EQ(state.count, 2);
    // exists is true for any count above zero: a count of 0 gives false and a count of 3 gives
    // true.
    ASSERT_TRUE(Aggregate::exists().store(state, keyed_row(integer(0))));
    EXPECT_EQ(state.exists, false);
    ASSERT_TRUE(Aggregate::exists().store(state, keyed_row(integer(3))));
    EXPECT_EQ(state.exists, true);
}

TEST(Aggregate, AParentWithoutRowsGetsZeroFalseAndNull) {
    AggregateState state;
    const Aggregate sum = Aggregate::of(AggregateKind::sum, Post::columns::user_id);
    EXPECT_FALSE(Aggregate::count().is_loaded(state));
    EXPECT_FALSE(Aggregate::exists().is_loaded(state));
    EXPECT_FALSE(sum.is_loaded(state));
    // store_empty stands in for a parent that matched no rows, and after it every aggregate
    // reports itself loaded.
    ASSERT_TRUE(Aggregate::count().store_empty(state));
    ASSERT_TRUE(Aggregate::exists().store_empty(state));
    ASSERT_TRUE(sum.store_empty(state));
    EXPECT_EQ(state.count, 0);
    EXPECT_EQ(state.exists, false);
    ASSERT_EQ(state.aggregates.size(), 1u);
    // An empty sum becomes a typed NULL of big_integer, not zero.
    EXPECT_EQ(state.aggregates[0].value, Value::null(Kind::big_integer));
    EXPECT_TRUE(Aggregate::count().is_loaded(state));
    EXPECT_TRUE(Aggregate::exists().is_loaded(state));
    EXPECT_TRUE(sum.is_loaded(state));
}

TEST(Aggregate, OneEntryPerKindAndColumn) {
    AggregateState state;
    const Aggregate sum = Aggregate::of(AggregateKind::sum, Post::columns::user_id);
    const Aggregate max = Aggregate::of(AggregateKind::max, Post::columns::user_id);
    ASSERT_TRUE(sum.store(state, keyed_row(integer(4))));
    ASSERT_TRUE(max.store(state, keyed_row(integer(3))));
    // A second store for the same kind and column overwrites its entry (4 becomes 9) and doesn't
    // add a new one.
    ASSERT_TRUE(sum.store(state, keyed_row(integer(9))));
    ASSERT_EQ(state.aggregates.size(), 2u);
    EXPECT_EQ(state.aggregates[0].kind, AggregateKind::sum);
    EXPECT_EQ(state.aggregates[0].column, "user_id");
    EXPECT_EQ(state.aggregates[0].value, Value(std::int64_t{9}));
    EXPECT_EQ(state.aggregates[1].kind, AggregateKind::max);
    EXPECT_EQ(state.aggregates[1].value, Value(std::int64_t{3}));
    // Entries are matched by kind as well as column, so min on the same column is still unloaded.
    EXPECT_FALSE(Aggregate::of(AggregateKind::min, Post::columns::user_id).is_loaded(state));
}

TEST(Aggregate, AValueThatDoesNotReadStoresNothing) {
    AggregateState state;
    state.count = 7;
    // The text "many" can't decode as a count, so the store fails and the earlier count of 7 is
    // left in place.
    auto failed = Aggregate::count().store(state, keyed_row(text("many")));
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().to_string().find("error occurred while decoding column halvern_aggregate"), std::string::npos)
        << failed.error().to_string();
    EXPECT_EQ(state.count, 7);
    auto sum = Aggregate::of(AggregateKind::sum, Post::columns::user_id).store(state, keyed_row(text("x")));
    ASSERT_FALSE(sum);
    EXPECT_TRUE(state.aggregates.empty());
}

class AggregateOnSqlite : public fakes::ModelDatabase {};

TEST_F(AggregateOnSqlite, StoresEachParentsGroupedResult) {
    exec("INSERT INTO posts (id, user_id, title, category, excerpt, body) VALUES "
         "(1, 1, 'a', 'c', 'e', 'b'), (2, 1, 'b', 'c', 'e', 'b'), (3, 2, 'c', 'c', 'e', 'b')");
    auto rows = run([](db::AnyConnection db) -> task::Task<Result<std::vector<Row>>> {
        // The extra `other` column checks that store picks the aggregate by its alias among
        // several columns. Posts 1 and 2 belong to user 1 and post 3 to user 2, giving counts of 2
        // and 1.
        co_return co_await db.query("SELECT user_id AS halvern_key, count(*) AS halvern_aggregate, sum(id) AS other "
                                    "FROM posts GROUP BY user_id ORDER BY user_id")
            .fetch_all();
    }(*database_->connection("main")));
    ASSERT_TRUE(rows) << rows.error().to_string();
    ASSERT_EQ(rows->size(), 2u);
    AggregateState first;
    AggregateState second;
    AggregateState without;
    ASSERT_TRUE(Aggregate::count().store(first, (*rows)[0]));
    ASSERT_TRUE(Aggregate::count().store(second, (*rows)[1]));
    ASSERT_TRUE(Aggregate::count().store_empty(without));
    EXPECT_EQ(first.count, 2);
    EXPECT_EQ(second.count, 1);
    EXPECT_EQ(without.count, 0);
}

}  // namespace
}  // namespace halvern::model::aggregate
