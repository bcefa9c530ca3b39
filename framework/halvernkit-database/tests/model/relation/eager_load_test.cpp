/*
 * Runs eager loads of every relation shape against the SQLite fixture and counts the statements
 * each load issues. statements() returns the log and clears it, so a test seeds data, calls it
 * once to drop the setup statements, runs a query with its requested relations, and then checks
 * the count or text of what ran. The tests cover chunking past a thousand parents, per-parent
 * limits, merging a relation requested twice, loads with no parents or no keys, a failing required
 * owner, nested loads, the missing-only mode, a self-joined through relation and one-of-many ties.
 * They also read the same rows through each relation's query_for and check what a relation query
 * allows to be created.
 */
#include "model/relation/fixtures.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace halvern::model::fakes {
namespace {

using namespace halvern::model::fakes::relations;
using db::builder::expr::Direction;

// Keeps the models' order, so the comparisons also check how the loaded rows are ordered.
std::vector<std::string> titles(const std::vector<Article>& articles) {
    std::vector<std::string> out;
    for (const auto& article : articles) out.push_back(article.title);
    return out;
}

class EagerLoading : public RelationDatabase {};

// No seeded posts here; the three inserted posts belong to users 5, 7 and 5. The owner load binds
// only the two distinct keys, and both posts of user 5 get the same owner's data.
TEST_F(EagerLoading, ABelongsToFetchesEachDistinctKeyOnceAndSharesTheModel) {
    seed(7, 0);
    insert_post(1, 5, "a");
    insert_post(2, 7, "b");
    insert_post(3, 5, "c");
    // Drops the insert statements so the count that follows starts at the load.
    statements();
    auto posts = expect_ok(run(get(Post::query().order_by("id").with(post_author))));
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0].author.get().name, "u5");
    EXPECT_EQ(posts[1].author.get().name, "u7");
    EXPECT_EQ(posts[2].author.get().name, "u5");
    // This local shadows the fixture's run, which is no longer needed in this test.
    auto run = statements();
    ASSERT_EQ(run.size(), 2u);
    EXPECT_EQ(run[1],
              "select `users`.*, `users`.`id` as `halvern_through_key` from `users` where `users`.`id` in (?, ?)");
}

// 1001 parents exceed one chunk of 1000 keys, so the related load takes two statements after the
// parent query, giving 3, for both has-many and belongs-to.
TEST_F(EagerLoading, AThousandAndOneParentsTakeTwoStatementsForEveryShape) {
    seed(1001, 1);
    auto writers = expect_ok(run(get(Writer::query().order_by("id").with(writer_articles))));
    ASSERT_EQ(writers.size(), 1001u);
    EXPECT_EQ(statements().size(), 3u);
    // The first and the last writer each get their own article, so rows from both chunks reach the
    // right parents.
    EXPECT_EQ(titles(writers[0].articles.get()), std::vector<std::string>{"u1-1"});
    EXPECT_EQ(titles(writers[1000].articles.get()), std::vector<std::string>{"u1001-1"});

    auto articles = expect_ok(run(get(Article::query().order_by("id").with(article_author))));
    ASSERT_EQ(articles.size(), 1001u);
    EXPECT_EQ(statements().size(), 3u);
    EXPECT_EQ(articles[1000].author.get().name, "u1001");
}

// Each of the three writers has posts u{n}-1 to u{n}-5, published on days 1 to 5. Limit 3 takes
// ranks 1 to 3; offset 2 with limit 3 takes ranks 3 to 5; descending with limit 2 gives u1-5 and
// u1-4; offset 4 alone leaves only the fifth post.
TEST_F(EagerLoading, ALimitedRelatedQueryLimitsEachParent) {
    seed(3, 5);
    struct Case {
        std::optional<std::uint64_t> limit;
        std::optional<std::uint64_t> offset;
        bool descending;
        std::vector<std::string> first;
    };
    const Case cases[] = {
        {3, std::nullopt, false, {"u1-1", "u1-2", "u1-3"}},
        {3, 2, false, {"u1-3", "u1-4", "u1-5"}},
        {2, std::nullopt, true, {"u1-5", "u1-4"}},
        {std::nullopt, 4, false, {"u1-5"}},
    };
    for (const Case& c : cases) {
        // The offset is set on the underlying builder's query through map_builder, the same field
        // the clauses test sets.
        auto narrowed = writer_articles.eager_entry([&](query::ModelQuery<Article> query) {
            if (c.descending) query = std::move(query).order_by(Article::columns::published_at.desc());
            if (c.limit) query = std::move(query).limit(*c.limit);
            return std::move(query).map_builder([&](db::builder::Builder builder) {
                builder.query().offset = c.offset;
                return builder;
            });
        });
        auto writers = expect_ok(run(get(Writer::query().order_by("id").eager_load(narrowed))));
        ASSERT_EQ(writers.size(), 3u);
        EXPECT_EQ(titles(writers[0].articles.get()), c.first);
        // The last writer gets as many rows as the first, all of them its own, so the limit
        // applies per parent and not across the whole result.
        EXPECT_EQ(writers[2].articles.get().size(), c.first.size());
        EXPECT_EQ(writers[2].articles.get()[0].user_id, 3);
    }
}

// Requesting the same relation twice keeps a single entry, and one related statement runs. The
// filtered request wins in either order: writer 1 gets only u1-1, and writer 2, whose posts don't
// match the filter, gets none.
TEST_F(EagerLoading, ARelationAskedForTwiceLoadsOnceAndAConstrainedRequestWins) {
    seed(2, 3);
    auto only_first = [](query::ModelQuery<Article> query) { return std::move(query).filter(Article::columns::title.eq("u1-1")); };
    auto twice = Writer::query().with(writer_articles).with(writer_articles);
    EXPECT_EQ(twice.builder().eager_loads().size(), 1u);
    auto plain_then_narrow = expect_ok(run(get(Writer::query().order_by("id").with(writer_articles).with(writer_articles, only_first))));
    EXPECT_EQ(statements().size(), 2u);
    EXPECT_EQ(titles(plain_then_narrow[0].articles.get()), std::vector<std::string>{"u1-1"});
    auto narrow_then_plain = expect_ok(run(get(Writer::query().order_by("id").with(writer_articles, only_first).with(writer_articles))));
    EXPECT_EQ(titles(narrow_then_plain[0].articles.get()), std::vector<std::string>{"u1-1"});
    EXPECT_TRUE(narrow_then_plain[1].articles.get().empty());
}

// A filter that matches no writer runs only the parent query. A post left without a parent_id
// gives no keys, so the parent relation runs no statement yet is still marked loaded, holding an
// empty optional.
TEST_F(EagerLoading, NoParentsOrNoKeysRunNoStatement) {
    seed(1, 0);
    auto none = expect_ok(run(get(Writer::query().filter(Writer::columns::id.eq(99)).with(writer_articles))));
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(statements().size(), 1u);
    insert_post(1, 1, "root");
    statements();
    auto roots = expect_ok(run(get(Article::query().with(article_parent))));
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(statements().size(), 1u);
    ASSERT_TRUE(roots[0].parent.is_loaded());
    EXPECT_FALSE(roots[0].parent.get().has_value());
}

// Post 2 names user 9, who was never inserted. Because post_author's field holds a plain User and
// not an optional, the load fails with status 500 and a message that names the relation.
TEST_F(EagerLoading, AMissingOwnerOfARequiredBelongsToFailsNamingTheLabel) {
    seed(1, 0);
    insert_post(1, 1, "a");
    insert_post(2, 9, "b");
    auto posts = run(get(Post::query().order_by("id").with(post_author)));
    ASSERT_FALSE(posts);
    EXPECT_EQ(posts.error().status(), 500);
    EXPECT_EQ(posts.error().to_string(),
              "Post::author found no `User`; declare the field `BelongsTo<std::optional<User>>` if it can be empty");
}

// Comment 2 has type 'video', so it is not attached to post 1 even though its commentable_id is 1.
// Post 4 has no publish time, so user 2's latest post is post 3.
TEST_F(EagerLoading, EveryShapeLoadsEagerlyAndThroughItsRelatedQuery) {
    seed(2, 2);
    // Posts 1, 2 are u1's, 3, 4 u2's; post 2 replies to post 1.
    exec("UPDATE posts SET parent_id = 1 WHERE id = 2;"
         "UPDATE posts SET published_at = NULL WHERE id = 4;"
         "INSERT INTO comments (id, commentable_type, commentable_id, body) VALUES "
         "(1, 'post', 1, 'on 1'), (2, 'video', 1, 'on a video'), (3, 'post', 3, 'on 3'), (4, 'post', 1, 'again');"
         "INSERT INTO tags (id, name) VALUES (1, 'news'), (2, 'tech');"
         "INSERT INTO post_tag (post_id, tag_id) VALUES (1, 2), (1, 1), (3, 1)");
    auto articles = expect_ok(run(get(Article::query()
                                          .order_by("id")
                                          .with(article_author)
                                          .with(article_parent)
                                          .with(article_replies)
                                          .with(article_comments)
                                          .with(article_tags))));
    ASSERT_EQ(articles.size(), 4u);
    auto bodies = [](const std::vector<Comment>& comments) {
        std::vector<std::string> out;
        for (const auto& comment : comments) out.push_back(comment.body);
        return out;
    };
    // The tag names are sorted because the tests don't check the order in which tags are joined.
    auto names = [](const std::vector<Tag>& tags) {
        std::vector<std::string> out;
        for (const auto& tag : tags) out.push_back(tag.name);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(articles[2].author.get().name, "u2");
    EXPECT_EQ(articles[1].parent.get()->title, "u1-1");
    EXPECT_EQ(titles(articles[0].replies.get()), std::vector<std::string>{"u1-2"});
    EXPECT_EQ(bodies(articles[0].comments.get()), (std::vector<std::string>{"on 1", "again"}));
    EXPECT_TRUE(articles[1].comments.get().empty());
    EXPECT_EQ(names(articles[0].tags.get()), (std::vector<std::string>{"news", "tech"}));
    EXPECT_EQ(names(articles[2].tags.get()), std::vector<std::string>{"news"});

    // writer_comments reaches comments through each writer's posts: writer 1 gets the comments on
    // post 1, and writer 2 gets those on post 3.
    auto writers = expect_ok(run(get(Writer::query().order_by("id").with(writer_latest).with(writer_comments))));
    ASSERT_EQ(writers.size(), 2u);
    // Post 2 was published on day 2, after post 1, so it is writer 1's latest.
    EXPECT_EQ(writers[0].latest.get()->title, "u1-2");
    EXPECT_EQ(writers[1].latest.get()->title, "u2-1");
    EXPECT_EQ(bodies(writers[0].comments.get()), (std::vector<std::string>{"on 1", "again"}));
    EXPECT_EQ(bodies(writers[1].comments.get()), std::vector<std::string>{"on 3"});

    // The same rows through each relation's query for one parent.
    EXPECT_EQ(titles(expect_ok(run(get(article_replies.query_for(articles[0]))))), std::vector<std::string>{"u1-2"});
    EXPECT_EQ(bodies(expect_ok(run(get(article_comments.query_for(articles[0]))))),
              (std::vector<std::string>{"on 1", "again"}));
    EXPECT_EQ(names(expect_ok(run(get(article_tags.query_for(articles[0]))))), (std::vector<std::string>{"news", "tech"}));
    EXPECT_EQ(expect_ok(run(get(article_author.query_for(articles[2]))))[0].name, "u2");
    // Post 1 has no parent, so the parent relation's query finds nothing.
    EXPECT_TRUE(expect_ok(run(get(article_parent.query_for(articles[0])))).empty());
    EXPECT_EQ(titles(expect_ok(run(get(writer_latest.query_for(writers[0]))))), std::vector<std::string>{"u1-2"});
    EXPECT_EQ(bodies(expect_ok(run(get(writer_comments.query_for(writers[1]))))), std::vector<std::string>{"on 3"});
}

// 1001 writers with one post each take 1 writer query, 2 chunked post queries and 2 chunked
// comment queries, 5 in all. The nested comment load therefore runs over all fetched posts, not
// once per chunk.
TEST_F(EagerLoading, NestedLoadsRunOnceOverEveryFetchedModel) {
    seed(1001, 1);
    exec("INSERT INTO comments (commentable_type, commentable_id, body) VALUES ('post', 1, 'x'), ('post', 1001, 'y')");
    statements();
    auto nested = [](query::ModelQuery<Article> query) { return std::move(query).with(article_comments); };
    auto writers = expect_ok(run(get(Writer::query().order_by("id").with(writer_articles, nested))));
    ASSERT_EQ(writers.size(), 1001u);
    EXPECT_EQ(statements().size(), 5u);
    EXPECT_EQ(writers[1000].articles.get()[0].comments.get()[0].body, "y");
}

// Writer 2's articles are marked loaded by hand, so only writer 1's key is queried and a single
// placeholder is bound. The nested comment load still covers both writers' posts: the "kept"
// article has id 2, so it receives comment "y".
TEST_F(EagerLoading, TheMissingOnlyModeLoadsUnloadedParentsAndNestsOverAll) {
    seed(2, 1);
    exec("INSERT INTO comments (commentable_type, commentable_id, body) VALUES ('post', 1, 'x'), ('post', 2, 'y')");
    auto writers = expect_ok(run(get(Writer::query().order_by("id"))));
    ASSERT_EQ(writers.size(), 2u);
    Article kept;
    kept.id = 2;
    kept.title = "kept";
    ASSERT_TRUE(writers[1].articles.set_loaded({kept}, "Writer::articles"));
    statements();
    auto nested = [](query::ModelQuery<Article> query) { return std::move(query).with(article_comments); };
    // The entry is built directly instead of through with(), so load_missing can be called on
    // writers that were already fetched.
    relation::EagerEntry<std::remove_cvref_t<decltype(writer_articles)>> entry(
        writer_articles, nested(Article::query()), true);
    auto done = run(entry.load_missing(writers, std::source_location::current()));
    ASSERT_TRUE(done) << done.error().to_string();
    auto run = statements();
    // The two statements are writer 1's posts and then the comments for both writers' posts.
    ASSERT_EQ(run.size(), 2u);
    EXPECT_NE(run[0].find("in (?)"), std::string::npos) << run[0];
    EXPECT_EQ(titles(writers[0].articles.get()), std::vector<std::string>{"u1-1"});
    EXPECT_EQ(titles(writers[1].articles.get()), std::vector<std::string>{"kept"});
    EXPECT_EQ(writers[0].articles.get()[0].comments.get()[0].body, "x");
    EXPECT_EQ(writers[1].articles.get()[0].comments.get()[0].body, "y");
}

// Post 2 replies to post 1, and posts 3 and 4 reply to post 2, so post 1's grandchildren are 3 and
// 4. Because the intermediate is posts itself, it is joined under the alias halvern_through, and
// the four article ids are matched against its parent_id.
TEST_F(EagerLoading, ARelationThroughItsOwnTableAliasesTheIntermediate) {
    seed(1, 4);
    exec("UPDATE posts SET parent_id = 1 WHERE id = 2; UPDATE posts SET parent_id = 2 WHERE id IN (3, 4)");
    statements();
    auto articles = expect_ok(run(get(Article::query().order_by("id").with(article_grandchildren))));
    ASSERT_EQ(articles.size(), 4u);
    EXPECT_EQ(statements().back(),
              "select `posts`.*, `halvern_through`.`parent_id` as `halvern_through_key` from `posts` inner join `posts` "
              "as `halvern_through` on `halvern_through`.`id` = `posts`.`parent_id` where `halvern_through`.`parent_id` "
              "in (?, ?, ?, ?)");
    EXPECT_EQ(titles(articles[0].grandchildren.get()), (std::vector<std::string>{"u1-3", "u1-4"}));
    EXPECT_TRUE(articles[1].grandchildren.get().empty());
}

// Posts 1 and 2 share a publish time and post 3 has none. The tie goes to the higher id, following
// the descending direction, so post 2 wins.
TEST_F(EagerLoading, OneOfManyBreaksATieByTheKeyInItsDirection) {
    seed(1, 3);
    exec("UPDATE posts SET published_at = '2026-02-01 00:00:00' WHERE id IN (1, 2)");
    exec("UPDATE posts SET published_at = NULL WHERE id = 3");
    auto writers = expect_ok(run(get(Writer::query().with(writer_latest))));
    ASSERT_EQ(writers.size(), 1u);
    EXPECT_EQ(writers[0].latest.get()->id, 2);
}

// writer_coauthors goes through article_author, a belongs-to, so building its query panics with a
// message that names both relations. The sentinel message remains if nothing is thrown.
TEST(RelationQueries, AThroughRelationCantGoThroughABelongsTo) {
    std::string message = "no panic";
    try {
        (void)writer_coauthors.query_for(Writer{});
    } catch (const PanicException& panic) {
        message = panic.what();
    }
    EXPECT_EQ(message,
              "Writer::coauthors reaches its rows through Article::author, which must be a relation made by "
              "`relation::has` or `relation::morph`, not `relation::has_one_of_many`");
}

// A morph relation's query comes pre-filled with the parent's key and its morph name "post", so
// creating through it sets both columns.
TEST(RelationQueries, ACreateThroughARelationQuerySetsItsKeys) {
    Article article;
    article.id = 4;
    auto comments = article_comments.query_for(article);
    ASSERT_NE(comments.values().get("commentable_id"), nullptr);
    EXPECT_EQ(comments.values().get("commentable_id")->to_debug_string(), "Expr(Value(BigInteger(Some(4))))");
    EXPECT_EQ(comments.values().get("commentable_type")->to_debug_string(), "Expr(Value(Text(Some(\"post\"))))");
    Writer writer;
    writer.id = 1;
    // A relation reached through another one only reads; asking it for writable values fails, and
    // the error points to the direct relation.
    auto through = writer_comments.query_for(writer).values().writable_values();
    ASSERT_FALSE(through);
    EXPECT_EQ(through.error().to_string(), "`Writer::comments` only reads, so it can't create; create through `Article::comments`");
}

}  // namespace
}  // namespace halvern::model::fakes
