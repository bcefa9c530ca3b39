/*
 * Checks the SQL that the relation clause helpers build by compiling each builder to SQLite text
 * and comparing it, together with its bound values, against expected strings. Both helpers compile
 * the builder as a select, so one expectation covers any clause a helper added. The tests cover
 * ranking rows per parent under a limit and offset, tying a subquery to an outer table, grouping
 * an aggregate load by key, picking one row of many, and splitting key lists into chunks.
 */
#include <halvern/model/relation/clauses.hpp>

#include <halvern/db/builder/compile.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <regex>

namespace halvern::model::relation::clauses {
namespace {

using db::builder::Builder;
using db::builder::execute::Operation;
using expr::Direction;

// The SQLite text of the builder's select, reserved aliases written as "R".
std::string sql_of(const Builder& builder) {
    // The builder is always compiled as a select; a failed compile becomes readable text, so the
    // test reports a mismatch instead of throwing.
    auto compiled = db::builder::compile::compile(db::backend::Dialect::sqlite, Operation::Select{builder.query()});
    if (!compiled) return "error: " + compiled.error().to_string();
    // Reserved aliases carry a number, so replacing them makes the expected strings independent of
    // it: "halvern_reserved_3" becomes "R".
    return std::regex_replace(compiled->sql, std::regex("halvern_reserved_[0-9]+"), "R");
}

// The bound values as debug strings, in placeholder order. A failed compile gives an empty list,
// which also shows up as a mismatch.
std::vector<std::string> bound_of(const Builder& builder) {
    auto compiled = db::builder::compile::compile(db::backend::Dialect::sqlite, Operation::Select{builder.query()});
    std::vector<std::string> out;
    if (compiled) {
        for (const auto& value : compiled->values) out.push_back(value.to_debug_string());
    }
    return out;
}

// rank_per_parent wraps the query in a row_number window partitioned by the parent column and
// keeps rows ranked above the offset and, when there is a limit, at most offset plus limit.
TEST(RelationClauses, RankingAppliesLimitAndOffsetPerParent) {
    struct Case {
        std::optional<std::uint64_t> limit;
        std::optional<std::uint64_t> offset;
        bool ordered;
        std::string sql;
        std::vector<std::string> bound;
    };
    const std::string inner_ordered =
        "select * from (select `posts`.*, row_number() over (partition by `posts`.`user_id` order by `posts`.`title` "
        "desc) as `halvern_row` from `posts`) as `halvern_ranked` where `halvern_ranked`.`halvern_row` > ?";
    // With no order on the query, the window orders by the key order passed in, posts.id
    // ascending.
    const std::string inner_by_key =
        "select * from (select `posts`.*, row_number() over (partition by `posts`.`user_id` order by `posts`.`id` "
        "asc) as `halvern_row` from `posts`) as `halvern_ranked` where `halvern_ranked`.`halvern_row` > ?";
    // The upper bound appears only when a limit is set; otherwise the query ends with the ordering
    // alone.
    const std::string last = " and `halvern_ranked`.`halvern_row` <= ? order by `halvern_ranked`.`halvern_row` asc";
    const std::string no_last = " order by `halvern_ranked`.`halvern_row` asc";
    const auto max = std::numeric_limits<std::uint64_t>::max();
    // Traces: limit 3 with offset 2 binds 2 and 2 + 3 = 5; offset 2 alone binds only 2. When the
    // sum overflows, or the offset itself is the maximum, the bound is clamped to
    // 9223372036854775807, the largest int64.
    const Case cases[] = {
        {3, std::nullopt, true, inner_ordered + last, {"BigInteger(Some(0))", "BigInteger(Some(3))"}},
        {3, 2, false, inner_by_key + last, {"BigInteger(Some(2))", "BigInteger(Some(5))"}},
        {std::nullopt, 2, true, inner_ordered + no_last, {"BigInteger(Some(2))"}},
        // offset plus limit past the largest signed value stops there.
        {max, 5, true, inner_ordered + last, {"BigInteger(Some(5))", "BigInteger(Some(9223372036854775807))"}},
        {1, max, true, inner_ordered + last,
         {"BigInteger(Some(9223372036854775807))", "BigInteger(Some(9223372036854775807))"}},
    };
    for (const Case& c : cases) {
        Builder query = Builder::table("posts").select("posts.*");
        if (c.ordered) query = std::move(query).order_by(expr::Order(column("posts", "title"), Direction::desc));
        // Limit and offset are written straight onto the query so the nullopt cases can be
        // expressed.
        query.query().limit = c.limit;
        query.query().offset = c.offset;
        Builder ranked = rank_per_parent(std::move(query), column("posts", "user_id"), expr::Order(column("posts", "id")));
        EXPECT_EQ(sql_of(ranked), c.sql);
        EXPECT_EQ(bound_of(ranked), c.bound);
    }
    // A query with neither limit nor offset passes through unchanged and compiles exactly like the
    // original. clone keeps plain available for that comparison.
    Builder plain = Builder::table("posts").order_by("title");
    EXPECT_EQ(sql_of(rank_per_parent(plain.clone(), column("posts", "user_id"), expr::Order(column("posts", "id")))),
              sql_of(plain));
}

// correlate adds the condition that ties the inner column to the outer table's column. When the
// inner query reads that same table, it is aliased, and its existing filter moves onto the alias,
// so `posts`.`id` still refers to the outer row.
TEST(RelationClauses, CorrelationAliasesATableThatReadsItself) {
    Builder other = correlate(Builder::table("posts").select("posts.id"), "users", column("posts", "user_id"),
                              column("users", "id"));
    EXPECT_EQ(sql_of(other), "select `posts`.`id` from `posts` where `posts`.`user_id` = `users`.`id`");
    Builder itself = correlate(Builder::table("posts").filter(column("posts", "title").eq(expr::Expr("a"))), "posts",
                               column("posts", "parent_id"), column("posts", "id"));
    EXPECT_EQ(sql_of(itself), "select * from `posts` as `R` where `R`.`title` = ? and `R`.`parent_id` = `posts`.`id`");
}

// group_by_key replaces the selection with the key, named halvern_through_key, plus the given
// aggregate, and groups by the key. The order, the limit of 3 and the offset of 1 set earlier are
// gone from the expected SQL.
TEST(RelationClauses, AnAggregateLoadGroupsByTheKeyAndDropsOrderAndLimits) {
    Builder query = Builder::table("posts").select("title").order_by("title").limit(3);
    query.query().offset = 1;
    Builder grouped = group_by_key(std::move(query), column("posts", "user_id"),
                                   expr::Selection(expr::count(expr::col("*")), std::string(kAggregate)));
    EXPECT_EQ(sql_of(grouped),
              "select `posts`.`user_id` as `halvern_through_key`, count(*) as `halvern_aggregate` from `posts` group by "
              "`posts`.`user_id`");
}

// of_many_condition keeps a row only if its id is the one that an aliased, correlated subquery
// picks for the same parent. Ordering by a column adds an "is not null" filter and breaks ties by
// id in the same direction; ordering by the key orders by id once.
TEST(RelationClauses, OneOfManyKeepsTheFirstRowPerKey) {
    const std::string by_column =
        "select * from `posts` where `posts`.`id` in (select `R`.`id` from `posts` as `R` where `R`.`user_id` = "
        "`posts`.`user_id` and `R`.`published_at` is not null order by `R`.`published_at` desc, `R`.`id` desc limit 1)";
    const std::string by_key =
        "select * from `posts` where `posts`.`id` in (select `R`.`id` from `posts` as `R` where `R`.`user_id` = "
        "`posts`.`user_id` order by `R`.`id` asc limit 1)";
    auto condition = [](OfMany of_many) {
        return of_many_condition(of_many, "posts", "id", column("posts", "user_id"), Builder::table("posts"));
    };
    EXPECT_EQ(sql_of(Builder::table("posts").filter(condition({"published_at", Direction::desc}))), by_column);
    EXPECT_EQ(sql_of(Builder::table("posts").filter(condition({"id", Direction::asc}))), by_key);
}

// 2500 keys split into chunks of 1000, 1000 and 500. An empty input yields no chunks at all, not
// one empty chunk.
TEST(RelationClauses, KeysSplitIntoChunksOfAThousand) {
    std::vector<int> keys(2500);
    auto parts = chunks(keys);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].size(), 1000u);
    EXPECT_EQ(parts[2].size(), 500u);
    EXPECT_TRUE(chunks(std::vector<int>{}).empty());
}

}  // namespace
}  // namespace halvern::model::relation::clauses
