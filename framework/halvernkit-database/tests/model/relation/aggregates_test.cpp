/*
 * These tests check relation aggregates on writers and their articles, using the fixture database
 * and the statement log that `statements()` returns. They cover counts and existence read back per
 * parent, and column aggregates kept per kind and column across chunked queries. They also cover
 * the missing-only mode, correlated count and exists subqueries on the same table, and how HasMany
 * and HasOne slots serialize into JSON. The `Convert` specialization makes an article's JSON just
 * its title, so the serialized slots stay short.
 */
#include <halvern/json/write.hpp>

#include "model/relation/fixtures.hpp"

#include <gtest/gtest.h>

#include <regex>

// An article's JSON form in these tests: its title.
template <>
struct halvern::json::Convert<halvern::model::fakes::relations::Article> {
    static Expected<Value> to_json(const halvern::model::fakes::relations::Article& article) { return Value(article.title); }
};

namespace halvern::model::fakes {
namespace {

using namespace halvern::model::fakes::relations;
using aggregate::Aggregate;
using aggregate::AggregateKind;
using db::builder::expr::Expr;
using db::builder::expr::Selection;

// Aggregate values are compared through their debug text, which shows both kind and payload.
std::string integer_of(const db::neutral::value::Value& value) { return value.to_debug_string(); }

class RelationAggregates : public RelationDatabase {};

TEST_F(RelationAggregates, CountsAndExistenceAreReadByTheirAliasAndAParentWithoutRowsHasZero) {
    seed(3, 0);
    // Posts 1 and 2 go to writer 1 and post 3 to writer 2, so the counts are 2, 1 and 0.
    for (int id = 1; id <= 3; ++id) insert_post(id, id < 3 ? 1 : 2, "p");
    // Called once before the read to start from an empty log, so the log below holds only the
    // writers query, the count and the exists.
    statements();
    auto writers = expect_ok(run(get(Writer::query().order_by("id").with_count(writer_articles).with_exists(writer_articles))));
    ASSERT_EQ(writers.size(), 3u);
    auto run = statements();
    ASSERT_EQ(run.size(), 3u);
    EXPECT_EQ(run[1],
              "select `posts`.`user_id` as `halvern_through_key`, count(*) as `halvern_aggregate` from `posts` where "
              "`posts`.`user_id` in (?, ?, ?) group by `posts`.`user_id`");
    const std::pair<std::int64_t, bool> expected[] = {{2, true}, {1, true}, {0, false}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(writers[i].articles.aggregates().count, expected[i].first) << i;
        EXPECT_EQ(writers[i].articles.aggregates().exists, expected[i].second) << i;
        // Counting does not load the relation itself.
        EXPECT_FALSE(writers[i].articles.is_loaded());
    }
}

TEST_F(RelationAggregates, ColumnAggregatesAreKeptPerKindAndColumnAcrossChunks) {
    seed(1001, 2);
    auto writers = expect_ok(run(get(Writer::query()
                                         .order_by("id")
                                         .with_aggregate(writer_articles, AggregateKind::max, Article::columns::id)
                                         .with_aggregate(writer_articles, AggregateKind::sum, Article::columns::id)
                                         .with_aggregate(writer_articles, AggregateKind::max, Article::columns::id))));
    ASSERT_EQ(writers.size(), 1001u);
    // The repeated maximum is one request: two chunks for each of the two aggregates.
    EXPECT_EQ(statements().size(), 5u);
    const auto& last = writers[1000].articles.aggregates();
    ASSERT_EQ(last.aggregates.size(), 2u);
    EXPECT_EQ(integer_of(last.find(AggregateKind::max, "id")->value), "BigInteger(Some(2002))");
    // A max of 2002 and a sum of 4003 fit the last writer owning articles 2001 and 2002.
    EXPECT_EQ(integer_of(last.find(AggregateKind::sum, "id")->value), "BigInteger(Some(4003))");
}

TEST_F(RelationAggregates, TheMissingOnlyModeSkipsLoadedParentsAndOrderingOrLimitsChangeNothing) {
    seed(2, 3);
    auto writers = expect_ok(run(get(Writer::query().order_by("id"))));
    statements();
    auto count_of = [&](query::ModelQuery<Article> related, bool missing_only) {
        std::vector<Writer*> parents{&writers[0], &writers[1]};
        auto done = run(relation::load_aggregate(writer_articles, parents, std::move(related), std::source_location::current(),
                                                 Aggregate::count(), missing_only));
        EXPECT_TRUE(done) << done.error().to_string();
    };
    // Loaded writers have no count yet, so one statement runs. The ordering and limit(1) are
    // ignored, and writer 0 still counts all 3 articles.
    count_of(Article::query().order_by("title").limit(1), true);
    EXPECT_EQ(statements().size(), 1u);
    EXPECT_EQ(writers[0].articles.aggregates().count, 3);
    count_of(Article::query(), true);
    // Both parents now hold a count, so missing-only mode skips them and no statement runs.
    EXPECT_TRUE(statements().empty());
    // Not missing-only, so it recounts with the filter: only writer 2's article "u2-3" matches.
    count_of(Article::query().filter(Article::columns::title.eq("u2-3")), false);
    EXPECT_EQ(writers[0].articles.aggregates().count, 0);
    EXPECT_EQ(writers[1].articles.aggregates().count, 1);
}

task::Task<Result<std::vector<std::tuple<std::int64_t, std::int64_t>>>> replies_per_post() {
    auto query = Article::query().builder().cast().order_by("id");
    query.query().columns = {Selection(Article::columns::id.expr()),
                             Selection(relation::count_subquery(article_replies, Article::query()), std::string("n"))};
    co_return co_await std::move(query).get_as<std::tuple<std::int64_t, std::int64_t>>();
}

TEST_F(RelationAggregates, SubqueriesCorrelateWithTheOuterRowEvenOnTheirOwnTable) {
    seed(2, 2);
    exec("UPDATE posts SET parent_id = 1 WHERE id IN (2, 3)");
    auto counts = expect_ok(run(replies_per_post()));
    using Row = std::tuple<std::int64_t, std::int64_t>;
    // Posts 2 and 3 have parent 1, so post 1 has 2 replies and the others have 0.
    EXPECT_EQ(counts, (std::vector<Row>{{1, 2}, {2, 0}, {3, 0}, {4, 0}}));

    exec("INSERT INTO users (id, name, email, password, created_at, updated_at) VALUES (3, 'u3', 'u3@x', 'h', " +
         std::string(kNow) + ", " + std::string(kNow) + ")");
    auto with_posts = expect_ok(run(get(
        Writer::query().order_by("id").filter(relation::exists_condition(writer_articles, Article::query())))));
    ASSERT_EQ(with_posts.size(), 2u);
    EXPECT_EQ(with_posts[1].name, "u2");
}

TEST(RelationSlots, SerializeWhatTheyHoldUnderTheFieldsKeys) {
    auto json_of = [](const auto& slot) {
        json::Object out;
        auto written = slot.serialize(loaded::KeyNaming{"posts"}, out);
        return written ? json::write(json::Value(std::move(out))) : "error: " + written.error().to_string();
    };
    loaded::HasMany<Article> many{"Writer::articles"};
    loaded::HasOne<Article> one{"Writer::latest"};
    // Unloaded slots write no key at all.
    EXPECT_EQ(json_of(many), "{}");
    EXPECT_EQ(json_of(one), "{}");
    Article article;
    article.title = "a";
    ASSERT_TRUE(many.set_loaded({article, article}, "Writer::articles"));
    many.aggregates().count = 2;
    ASSERT_TRUE(one.set_loaded({}, "Writer::latest"));
    // The loaded list goes under the key, and the set count adds `posts_count` beside it.
    EXPECT_EQ(json_of(many), R"({"posts":["a","a"],"posts_count":2})");
    // A HasOne loaded with nothing writes null under its key instead of omitting it.
    EXPECT_EQ(json_of(one), R"({"posts":null})");
}

}  // namespace
}  // namespace halvern::model::fakes
