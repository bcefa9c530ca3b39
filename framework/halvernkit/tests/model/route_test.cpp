/*
 * Tests how route parameters bind models: by primary key or by a named field, with 500 errors for
 * fields a route can't name, and with a child found only inside its parent through a submitted
 * relation. Each fixture test builds one route table over seeded users and posts and sends GET
 * requests through its router. The last two tests skip the router: one calls the scoped child
 * query directly, and one submits its own relations to the scope finder. Which relation scopes a
 * child depends on what has been submitted by then.
 */
#include <halvern/model/route.hpp>

#include "model/relation/fixtures.hpp"
#include "routing/fixture.hpp"

#include <gtest/gtest.h>

namespace halvern::model::fakes::relations {

// Post::author scopes a post inside its user; of the writer's two relations to its posts, the
// one named after the posts wins over the one marked as the tie's loser.
[[maybe_unused]] const bool kScopes = halvern::model::route::submit_scope(post_author) &&
                                      halvern::model::route::submit_scope(writer_articles) &&
                                      halvern::model::route::submit_scope(writer_latest, true);

// Only u2 counts as an author here.
inline const auto article_named_author = relation::belongs_to<&Article::author>(
    "Article::author", Article::columns::user_id, User::columns::id, [] { return User::columns::name.eq("u2"); });

}  // namespace halvern::model::fakes::relations

namespace halvern::model::fakes {
namespace {

using namespace halvern::model::fakes::relations;
using routing_fixture::Request;
using routing_fixture::Response;
namespace table = routing::table;

// The handlers only echo fields of the models they were given. A body such as "u1-2 by u1"
// therefore shows which post and which user the route resolved.
task::Task<Response> show(Post post) { co_return Response::text(200, post.title); }
task::Task<Response> show_owned(User user, Post post) {
    co_return Response::text(200, fmt::format("{} by {}", post.title, user.name));
}
task::Task<Response> show_user(User user) { co_return Response::text(200, user.name); }
task::Task<Response> show_article(Writer writer, Article article) {
    co_return Response::text(200, fmt::format("{} by {}", article.title, writer.name));
}

// Seeds the relation database and builds one route table. Every test in the suite reaches that
// table through call().
class RouteBinding : public RelationDatabase {
protected:
    void SetUp() override {
        RelationDatabase::SetUp();
        seed(2, 2);  // posts 1, 2 are u1's ("u1-1", "u1-2"), 3, 4 u2's
        table::RouteGroup group;
        group.get("/posts/{post}", HALVERN_HANDLER(show));
        // "{post:title}" looks the post up by its title column instead of its key, and an unknown
        // title such as "/titled/none" is a plain 404.
        group.get("/titled/{post:title}", HALVERN_HANDLER(show));
        // These three routes name fields the binder refuses. published_at and remember_token are
        // refused because their types don't decode from a route parameter, and slug because Post
        // has no such field. Each request comes back as a 500 carrying that reason.
        group.get("/dated/{post:published_at}", HALVERN_HANDLER(show));
        group.get("/slugged/{post:slug}", HALVERN_HANDLER(show));
        group.get("/tokens/{user:remember_token}", HALVERN_HANDLER(show_user));
        // Only this route and the writers route set scoped bindings on. The test still expects
        // "/users/1/titled/u2-2" on the next route to be a 404, so the titled route scopes its
        // post as well.
        group.get("/users/{user}/posts/{post}", HALVERN_HANDLER(show_owned)).scoped_bindings = table::ScopedBindings::on;
        group.get("/users/{user}/titled/{post:title}", HALVERN_HANDLER(show_owned));
        // The handler takes a Writer and an Article although the parameters are named user and
        // post. Which writer relation scopes the article is settled among those submitted in
        // kScopes.
        group.get("/writers/{user}/articles/{post}", HALVERN_HANDLER(show_article)).scoped_bindings =
            table::ScopedBindings::on;
        routes_ = routing_fixture::build(group);
        // ASSERT_TRUE here stops the test when building the table failed, before any call()
        // dereferences routes_.
        ASSERT_TRUE(routes_);
    }

    // Builds a GET for the target with a host header, runs it through the router to completion and
    // returns the response, including any error extension it carries.
    Response call(std::string target) {
        Request request("GET", *http::uri::Uri::parse(target));
        request.headers().append("host", "journal.test");
        // Read before each request, so that statements() read after a call reflects that call's
        // queries, as the scoped test counts them.
        statements();
        return run(routes_->router()(std::move(request)));
    }

    // Turns the error attached to a response into text, or "no error" when there is none, so a
    // failed comparison still prints something readable.
    static std::string error_of(const Response& response) {
        const auto* error = response.extensions().get<error::Error>();
        return error != nullptr ? error->to_string() : "no error";
    }

    std::shared_ptr<table::RouteTable> routes_;
};

TEST_F(RouteBinding, FindsAModelByItsKeyOrANamedField) {
    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    // Posts 3 and 4 are u2's, so post 3's title is "u2-1". A key that isn't a number, as in
    // "/posts/abc", finds no post and is a 404 like a missing key.
    const Case cases[] = {
        {"/posts/3", 200, "u2-1"},
        {"/posts/9", 404, ""},
        {"/posts/abc", 404, ""},
        {"/titled/u1-2", 200, "u1-2"},
        {"/titled/none", 404, ""},
    };
    for (const Case& c : cases) {
        Response response = call(c.target);
        EXPECT_EQ(response.status(), c.status) << c.target;
        if (c.status == 200) {
            EXPECT_EQ(response.body(), c.body) << c.target;
        }
    }
}

TEST_F(RouteBinding, AFieldARouteCantNameIsA500) {
    Response dated = call("/dated/2026");
    EXPECT_EQ(dated.status(), 500);
    EXPECT_EQ(error_of(dated),
              fmt::format("a route can't name `Post`'s `published_at` field, as in `{{..:published_at}}`: its type, `{}`, "
                          "must decode from a route parameter (`halvern::routing::params::FromParams`)",
                          halvern::type_name<std::optional<db::neutral::Timestamp>>()));
    Response slugged = call("/slugged/first");
    EXPECT_EQ(slugged.status(), 500);
    EXPECT_EQ(error_of(slugged), "`Post` has no `slug` field for a route to find it by, as `{..:slug}` asks");
    // A remember token is never looked up from a URL.
    Response token = call("/tokens/abc");
    EXPECT_EQ(token.status(), 500);
    EXPECT_EQ(error_of(token),
              fmt::format("a route can't name `User`'s `remember_token` field, as in `{{..:remember_token}}`: its type, "
                          "`{}`, must decode from a route parameter (`halvern::routing::params::FromParams`)",
                          halvern::type_name<std::optional<auth::remember_token::RememberToken>>()));
}

TEST_F(RouteBinding, AScopedChildIsFoundOnlyInsideItsParentWhoseLookupIsShared) {
    // Post 2 is u1's second post, so it is found under user 1. The same post under user 2, or
    // under a user 9 that doesn't exist, is a 404.
    Response own = call("/users/1/posts/2");
    EXPECT_EQ(own.status(), 200);
    EXPECT_EQ(own.body(), "u1-2 by u1");
    // The user the handler takes and the user that scopes the post are one lookup.
    EXPECT_EQ(statements().size(), 2u);
    EXPECT_EQ(call("/users/2/posts/2").status(), 404);
    EXPECT_EQ(call("/users/9/posts/2").status(), 404);
    // Post 4, titled "u2-2", is found by title under its owner, user 2, and not under user 1.
    EXPECT_EQ(call("/users/2/titled/u2-2").body(), "u2-2 by u2");
    EXPECT_EQ(call("/users/1/titled/u2-2").status(), 404);
}

TEST_F(RouteBinding, AParentSideRelationNamedAfterThePluralScopesTheChild) {
    // "articles" isn't "posts", so the tie flag decides for `Writer::articles`.
    EXPECT_EQ(call("/writers/2/articles/4").body(), "u2-2 by u2");
    // Article 4 belongs to u2, so under writer 1 it is a 404.
    EXPECT_EQ(call("/writers/1/articles/4").status(), 404);
}

// Runs the scoped child query for Article inside the user given as a string, through
// article_named_author, whose constraint admits only u2. Returns the titles it finds in id order,
// or the error the lookup produced.
task::Task<Result<std::vector<std::string>>> articles_inside(std::string user) {
    // Named first: g++ 12 destroys braced temporaries of a co_await's operands twice.
    route::RouteParameter parent{"user", std::move(user), {}};
    // Resolves the parent user and yields the child's query narrowed through the relation. A
    // parent that doesn't exist comes back as an error, which the next lines pass on unchanged.
    auto scoped = route::scoped_child_query(&article_named_author, std::move(parent), {});
    auto child = co_await std::move(scoped);
    if (!child) co_return std::unexpected(std::move(child).error());
    // Ordering by id keeps the title list stable, so it can be compared with an exact vector.
    auto query = std::move(*child->get<query::ModelQuery<Article>>()).order_by("id");
    auto articles = co_await query.get();
    if (!articles) co_return std::unexpected(std::move(articles).error());
    std::vector<std::string> titles;
    for (const auto& article : *articles) titles.push_back(article.title);
    co_return titles;
}

TEST_F(RouteBinding, AConstrainedRelationScopesOnlyInsideTheParentsItAdmits) {
    auto admitted = run(articles_inside("2"));
    ASSERT_TRUE(admitted) << admitted.error().to_string();
    // User 2 passes the constraint, so both of its posts come back. User 1 exists but is refused,
    // which gives an empty list rather than an error. User 9 doesn't exist, which is a 404.
    EXPECT_EQ(*admitted, (std::vector<std::string>{"u2-1", "u2-2"}));
    auto refused = run(articles_inside("1"));
    ASSERT_TRUE(refused) << refused.error().to_string();
    EXPECT_TRUE(refused->empty());
    auto missing = run(articles_inside("9"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().status(), 404);
}

// Probe is a type of its own, so the relations submitted below are the only candidates find_scope
// sees for it.
struct Probe {};

TEST(RouteScopes, CandidatesWithoutAWinnerAreA500NamingThem) {
    auto probe = [](std::string_view name, bool child_side, bool second_flag) {
        return relation::RelationItem{.parent_param = "team", .name = name, .label = name, .child_type = typeid(Probe),
                                      .parent_type = typeid(Probe), .declaring_param = "team", .scoped_query = {},
                                      .child_side = child_side, .second_flag = second_flag};
    };
    // Both candidates sit on the parent side and both carry second_flag, so neither wins and
    // find_scope fails. The message lists them as "owned or reviewed", not in the order they were
    // submitted.
    relation::submit(probe("reviewed", false, true));
    relation::submit(probe("owned", false, true));
    auto scope = route::find_scope(typeid(Probe), "probe", "team");
    ASSERT_FALSE(scope);
    EXPECT_EQ(scope.error().status(), 500);
    EXPECT_EQ(scope.error().to_string(),
              "can't tell how `{probe}` belongs to `{team}`: through owned or reviewed. Name the parent's relationship "
              "after the parameter in the plural, as `probes`, or the child's after the parent's parameter, or call "
              "`without_scoped_bindings()` on the route");
    // A child-side relation named after the parent's parameter, "team", then wins over the two
    // tied ones.
    relation::submit(probe("team", true, true));
    auto child_side = route::find_scope(typeid(Probe), "probe", "team");
    ASSERT_TRUE(child_side && *child_side);
    EXPECT_EQ((*child_side)->name, "team");
    // For a parent parameter that no relation names, find_scope succeeds with an empty result
    // rather than an error.
    EXPECT_FALSE(*route::find_scope(typeid(Probe), "probe", "league"));
}

}  // namespace
}  // namespace halvern::model::fakes
