/*
 * Tests how a handler's model argument is found from a route parameter. A fixture Post answers
 * lookups by key or by a named field. It writes the parent route parameters it was given into its
 * parents text and counts its lookups. Each handler prints the id and those parents, so every
 * response body shows which binding and which scoping the router chose. A binding that finds
 * nothing comes back as a status, and a misconfigured one comes back as a 500 that carries the
 * framework error.
 */
#include <halvern/routing/model.hpp>

#include "routing/fixture.hpp"

#include <halvern/context/context.hpp>
#include <halvern/routing/params.hpp>
#include <halvern/testkit/app.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <fmt/format.h>

namespace app::models::post {

using halvern::routing::model::RouteParameter;

/// A fixture model: posts 1 and 2 exist, by key or by slug "first" and "second"; it records the
/// parents of each lookup and counts them.
struct Post {
    std::int64_t id = 0;
    std::string parents;

    // Shared by every test in the process, so the test resets it before counting.
    static inline std::atomic<int> lookups{0};

    // A set field means a field binding such as {post:slug}, matched against the two slugs;
    // otherwise the value is parsed as the integer key. Each parent appends "name=value;" to the
    // scope, so with no parents it stays empty.
    static halvern::task::Task<halvern::Result<std::optional<Post>>> resolve_route_binding(
        RouteParameter parameter, std::vector<RouteParameter> parents) {
        ++lookups;
        std::string scope;
        for (const auto& parent : parents) scope += parent.name + "=" + parent.value + ";";
        if (parameter.field) {
            if (parameter.value == "first") co_return Post{1, scope};
            if (parameter.value == "second") co_return Post{2, scope};
            co_return std::nullopt;
        }
        auto id = halvern::routing::params::parse<std::int64_t>(
            {{parameter.name, parameter.value}}, [&](const halvern::routing::params::ParamsError& failure) {
                return fmt::format("the `{}` route parameter doesn't fit `{}`'s `{}`: {}", parameter.name,
                                   "app::models::post::Post", "id", failure.message);
            });
        // A value that isn't an integer returns the parse error rather than an empty optional.
        if (!id) co_return std::unexpected(std::move(id).error());
        if (*id == 1 || *id == 2) co_return Post{*id, scope};
        co_return std::nullopt;
    }

    // Binds from the route parameter named "post" of the request's matched route.
    static halvern::task::Task<halvern::Result<Post>> from_head(const halvern::http::request::Request& request) {
        return halvern::routing::model::bind<Post>(request, "post");
    }
};

}  // namespace app::models::post

namespace {

using namespace routing_fixture;
using app::models::post::Post;

halvern::task::Task<Response> show(Post post) {
    co_return Response::text(200, fmt::format("{} [{}]", post.id, post.parents));
}
halvern::task::Task<Response> twice(Post first, Post second) {
    co_return Response::text(200, fmt::format("{} {}", first.id, second.id));
}

// Runs the table's router for one GET inside a fresh test app context, with a host header set, and
// waits for the response.
Response in_context(const table::RouteTable& routes, std::string target) {
    auto context = halvern::testkit::App().context();
    Request request("GET", *halvern::http::uri::Uri::parse(target));
    request.headers().append("host", "journal.test");
    return halvern::testkit::run(context.scope(routes.router()(std::move(request))));
}

TEST(ModelBinding, BindsByKeyOrFieldAnswers404AndLooksUpOncePerKey) {
    table::RouteGroup group;
    group.get("/posts/{post}", HALVERN_HANDLER(show));
    group.get("/twice/{post}", HALVERN_HANDLER(twice));
    group.get("/users/{user}/posts/{post:slug}", HALVERN_HANDLER(show));
    group.get("/users/{user}/keyed/{post}", HALVERN_HANDLER(show));
    group.get("/articles/{article}", HALVERN_HANDLER(show));
    group.get("/scoped/{user}/{post}", HALVERN_HANDLER(show)).scoped_bindings = table::ScopedBindings::on;
    group.get("/unscoped/{user}/{post:slug}", HALVERN_HANDLER(show)).without_scoped_bindings();
    group.get("/later/{user}/{post:slug}/{page}", HALVERN_HANDLER(show));
    group.get("/chain/{team}/{user}/{post:slug}", HALVERN_HANDLER(show)).scoped_bindings = table::ScopedBindings::on;
    group.get("/runs/{team}/{user:name}/{post:slug}", HALVERN_HANDLER(show));
    auto routes = build(group);
    ASSERT_TRUE(routes);

    EXPECT_EQ(in_context(*routes, "/posts/1").body(), "1 []");
    // An unknown key and a key that isn't a number both answer 404.
    EXPECT_EQ(in_context(*routes, "/posts/3").status(), 404);
    EXPECT_EQ(in_context(*routes, "/posts/abc").status(), 404);
    Post::lookups = 0;
    EXPECT_EQ(in_context(*routes, "/twice/2").body(), "2 2");
    // Both handler arguments come from the same {post} parameter, which is looked up only once.
    EXPECT_EQ(Post::lookups, 1);
    // A field binding is scoped to the earlier parameters by default. A key binding isn't, unless
    // the route turns scoping on.
    EXPECT_EQ(in_context(*routes, "/users/5/posts/second").body(), "2 [user=5;]");
    EXPECT_EQ(in_context(*routes, "/users/5/keyed/2").body(), "2 []");
    EXPECT_EQ(in_context(*routes, "/scoped/5/1").body(), "1 [user=5;]");
    EXPECT_EQ(in_context(*routes, "/unscoped/5/first").body(), "1 []");
    // Parameters after the bound one never scope it; a scoped run of parents ends at the last
    // unscoped earlier parameter.
    EXPECT_EQ(in_context(*routes, "/later/5/first/9").body(), "1 [user=5;]");
    EXPECT_EQ(in_context(*routes, "/chain/3/5/first").body(), "1 [team=3;user=5;]");
    EXPECT_EQ(in_context(*routes, "/runs/3/ada/first").body(), "1 [team=3;user=ada;]");
    // The handler wants a Post but the route names {article}, so binding fails with 500 and the
    // error stays in the response's extensions.
    Response misnamed = in_context(*routes, "/articles/1");
    EXPECT_EQ(misnamed.status(), 500);
    const auto* error = misnamed.extensions().get<halvern::error::Error>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->to_string(),
              "can't find a `app::models::post::Post`: the route has no `post` parameter; to find it by another "
              "parameter, call `request.model(\"...\")`");
}

// from_head on a request the router never matched fails with 500, not 404.
TEST(ModelBinding, ARequestNoRouteMatchedCantBindAModel) {
    auto context = halvern::testkit::App().context();
    Request request("GET", *halvern::http::uri::Uri::parse("/posts/1"));
    auto bound = halvern::testkit::run(context.scope(Post::from_head(request)));
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().status(), 500);
    EXPECT_EQ(bound.error().to_string(), "can't find a `app::models::post::Post`: no route has matched");
}

}  // namespace
