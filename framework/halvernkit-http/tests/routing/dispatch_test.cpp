/*
 * Tests the router that a route table builds. It covers 405 with an Allow header on known paths,
 * automatic OPTIONS and HEAD, and route parameters decoded into the handler's `Params`, with 404
 * for values that don't fit. It also covers domain routes beside generic ones, fallbacks,
 * middleware layering and removal, and JSON-marked routes. Requests go through the fixture's
 * `call`, which sets a host header and runs the router to completion.
 */
#include <halvern/routing/dispatch.hpp>

#include "routing/fixture.hpp"

#include <halvern/error/error.hpp>
#include <halvern/http/middleware/pipeline.hpp>

#include <gtest/gtest.h>

namespace {

using namespace routing_fixture;
// Beside the `call` helpers of other test files a unity batch may hold.
using routing_fixture::call;
namespace pipeline = halvern::http::middleware::pipeline;
using halvern::routing::dispatch::DomainParams;

// Returns `(none)` for an absent header, so a missing header still compares as text.
std::string header(const Response& response, std::string_view name) {
    auto value = response.headers().get(name);
    return value ? std::string(*value) : std::string("(none)");
}

// Gives the error that a failing response carries in its extensions, or `(none)`.
std::string error_text(const Response& response) {
    const auto* error = response.extensions().get<halvern::error::Error>();
    return error ? error->to_string() : std::string("(none)");
}

TEST(Dispatch, AnswersUnknownMethodsOptionsAndHeadOnAKnownPath) {
    table::RouteGroup group;
    group.get("/posts", HALVERN_HANDLER(routing_fixture::index));
    group.route({"DELETE"}, "/posts", HALVERN_HANDLER(routing_fixture::store));
    auto routes = build(group);
    ASSERT_TRUE(routes);
    // POST has no route on a path that exists, so the answer is 405. `allow` lists the route
    // methods plus HEAD, which a GET route brings.
    Response refused = call(*routes, "POST", "/posts");
    EXPECT_EQ(refused.status(), 405);
    EXPECT_EQ(header(refused, "allow"), "DELETE, GET, HEAD");
    // The router answers OPTIONS itself with an empty 200, without calling any handler.
    Response options = call(*routes, "OPTIONS", "/posts");
    EXPECT_EQ(options.status(), 200);
    EXPECT_EQ(options.body(), "");
    EXPECT_EQ(header(options, "allow"), "DELETE, GET, HEAD");
    Response head = call(*routes, "HEAD", "/posts");
    EXPECT_EQ(head.status(), 200);
    EXPECT_EQ(head.body(), "index");  // the server drops a HEAD answer's body
    // Only a path that no route matches gives 404.
    Response unknown = call(*routes, "GET", "/nowhere");
    EXPECT_EQ(unknown.status(), 404);
}

TEST(Dispatch, DecodesParametersForTheHandlerAndAnswers404ForValuesThatDoNotFit) {
    table::RouteGroup group;
    group.get("/posts/{id}", HALVERN_HANDLER(routing_fixture::show));
    group.get("/two/{a}/{b}", HALVERN_HANDLER(routing_fixture::show));
    group.get("/none", HALVERN_HANDLER(routing_fixture::show));
    auto routes = build(group);
    ASSERT_TRUE(routes);
    EXPECT_EQ(call(*routes, "GET", "/posts/42").body(), "show 42");
    // A leading plus sign is accepted and dropped.
    EXPECT_EQ(call(*routes, "GET", "/posts/+42").body(), "show 42");
    EXPECT_EQ(call(*routes, "GET", "/posts/-7").body(), "show -7");
    // These are rejected: a percent-encoded space, a trailing letter, a lone sign, a value beyond
    // the int64 range, and a `%FF` escape.
    for (const char* bad : {"/posts/4%202", "/posts/42a", "/posts/+", "/posts/-", "/posts/99999999999999999999",
                            "/posts/%FF"}) {
        Response response = call(*routes, "GET", bad);
        EXPECT_EQ(response.status(), 404) << bad;
        EXPECT_EQ(error_text(response), "Not Found") << bad;
    }
    Response none = call(*routes, "GET", "/none");
    // A parameter count that differs from `show`'s single `Params` value is a route mistake, so
    // the answer is 500 rather than 404. Zero and two parameters are both reported.
    EXPECT_EQ(none.status(), 500);
    EXPECT_EQ(error_text(none), "the route's parameters don't fit the handler's `Params`: expected 1 parameters, got 0");
    EXPECT_EQ(error_text(call(*routes, "GET", "/two/1/2")),
              "the route's parameters don't fit the handler's `Params`: expected 1 parameters, got 2");
}

struct Echo {
    // Extracts whatever domain parameters the router attached to the request, or an empty set on a
    // generic route.
    static halvern::task::Task<halvern::Result<Echo>> from_head(const Request& request) {
        co_return Echo{request.extensions().get<DomainParams>() ? *request.extensions().get<DomainParams>() : DomainParams{}};
    }
    DomainParams params;
};

halvern::task::Task<Response> echo_domain(Echo echo) {
    co_return Response::text(200, echo.params.values.empty() ? "generic" : "domain " + echo.params.values.front().second);
}
// A separate function with the same answer, so that the generic and domain `/posts` routes have
// different handlers.
halvern::task::Task<Response> echo_generic(Echo echo) { return echo_domain(std::move(echo)); }

TEST(Dispatch, ADomainRouterWinsForItsHostsAndTheGenericOneServesTheRest) {
    table::RouteGroup group;
    group.get("/posts", HALVERN_HANDLER(echo_generic));
    group.post("/both", HALVERN_HANDLER(routing_fixture::store));
    group.fallback(HALVERN_HANDLER(routing_fixture::missing));
    group.domain("{account}.journal.test").group([](table::RouteGroup& inner) {
        inner.get("/posts", HALVERN_HANDLER(echo_domain));
        inner.get("/both", HALVERN_HANDLER(routing_fixture::index));
        inner.prefix("/admin").group([](table::RouteGroup& admin) { admin.fallback(HALVERN_HANDLER(routing_fixture::admin_missing)); });
    });
    auto routes = build(group);
    ASSERT_TRUE(routes);
    // `{account}` captures `acme` from the host, and a host without a subdomain gets the generic
    // route.
    EXPECT_EQ(call(*routes, "GET", "/posts", "acme.journal.test").body(), "domain acme");
    EXPECT_EQ(call(*routes, "GET", "/posts", "journal.test").body(), "generic");
    // The port is ignored when matching the domain. The 405's `allow` merges GET and HEAD from the
    // domain's `/both` with POST from the generic one.
    Response put = call(*routes, "PUT", "/both", "acme.journal.test:8080");
    EXPECT_EQ(put.status(), 405);
    EXPECT_EQ(header(put, "allow"), "GET, HEAD, POST");
    Response options = call(*routes, "OPTIONS", "/both", "acme.journal.test");
    EXPECT_EQ(options.status(), 200);
    // The domain group's `/admin` fallback answers only its own prefix. Other hosts, and paths
    // outside `/admin`, reach the generic fallback.
    EXPECT_EQ(call(*routes, "GET", "/admin/x", "acme.journal.test").body(), "admin fallback");
    EXPECT_EQ(call(*routes, "GET", "/admin/x", "journal.test").body(), "fallback");
    EXPECT_EQ(call(*routes, "GET", "/elsewhere", "acme.journal.test").body(), "fallback");
}

TEST(Dispatch, FallbacksAnswerPathsNoRouteHasAndTheLaterOfTwoWins) {
    table::RouteGroup group;
    group.get("/posts", HALVERN_HANDLER(routing_fixture::index));
    group.fallback(HALVERN_HANDLER(routing_fixture::admin_missing));
    // Registered second, this fallback replaces the first.
    group.fallback(HALVERN_HANDLER(routing_fixture::missing));
    auto routes = build(group);
    ASSERT_TRUE(routes);
    EXPECT_EQ(routes->routes().size(), 2u);
    EXPECT_EQ(call(*routes, "POST", "/anything/at/all").body(), "fallback");
    // A fallback does not take over a path that has routes: a wrong method there still gives 405.
    EXPECT_EQ(call(*routes, "POST", "/posts").status(), 405);
}

// Counts the requests it passes and names itself in a header.
class Tag final : public pipeline::Middleware {
public:
    explicit Tag(std::string name) : name_(std::move(name)) {}
    // Awaits the inner layers before adding its name, so the names appear from innermost to
    // outermost.
    halvern::task::Task<halvern::Result<Response>> handle(Request request, pipeline::Next next) const override {
        Response response = co_await std::move(next).run(std::move(request));
        auto before = response.headers().get("x-order");
        response.set_header("x-order", (before ? std::string(*before) + "," : std::string()) + name_);
        co_return response;
    }

private:
    std::string name_;
};

TEST(Dispatch, RunsTheRouteInsideItsOwnMiddlewareInsideItsGroupsAndStoresTheRoute) {
    table::RouteGroup group;
    group.middleware(pipeline::MiddlewareList::from(Tag("group"))).group([](table::RouteGroup& inner) {
        inner.get("/tagged/{id}", HALVERN_HANDLER(routing_fixture::show))
            .with_middleware(pipeline::MiddlewareList::from(Tag("own")));
        // `without_middleware<Tag>` strips every `Tag` layer, including the group's and the `web`
        // one.
        inner.get("/bare", HALVERN_HANDLER(routing_fixture::index)).without_middleware<Tag>();
    });
    auto input = input_of(group);
    // Placing the routes in the web group is what makes `input.web` apply to them.
    for (auto& route : input.routes) route.group = table::Group::web;
    input.web = pipeline::MiddlewareList::from(Tag("web"));
    auto built = table::RouteTable::build(std::move(input));
    ASSERT_TRUE(built);
    Response tagged = call(**built, "GET", "/tagged/3");
    EXPECT_EQ(tagged.body(), "show 3");
    // The innermost layer answers first: the route's own list, then the group builder's, then `web`.
    EXPECT_EQ(header(tagged, "x-order"), "own,group,web");
    EXPECT_EQ(header(call(**built, "GET", "/bare"), "x-order"), "(none)");
    // Each route records its middleware by type name, one entry per layer.
    EXPECT_EQ((*built)->routes()[0].middleware,
              (std::vector<std::string>{"{anonymous}::Tag", "{anonymous}::Tag", "{anonymous}::Tag"}));
    EXPECT_EQ((*built)->routes()[1].middleware, std::vector<std::string>{});
}

struct ExpectsJson {
    bool value;
    static halvern::task::Task<halvern::Result<ExpectsJson>> from_head(const Request& request) {
        co_return ExpectsJson{request.expects_json()};
    }
};

halvern::task::Task<Response> expects_json(ExpectsJson expects) {
    co_return Response::text(200, expects.value ? "json" : "html");
}

TEST(Dispatch, ARouteMarkedForJsonMakesItsRequestsExpectJson) {
    table::RouteGroup group;
    // `answers_json` makes requests on this route report that they expect JSON; the unmarked
    // route's requests do not.
    group.get("/api", HALVERN_HANDLER(expects_json)).answers_json();
    group.get("/page", HALVERN_HANDLER(expects_json));
    auto routes = build(group);
    ASSERT_TRUE(routes);
    EXPECT_EQ(call(*routes, "GET", "/api").body(), "json");
    EXPECT_EQ(call(*routes, "GET", "/page").body(), "html");
}

TEST(Dispatch, AllowHeaderIsSortedWithoutDuplicates) {
    // Duplicates collapse, HEAD is added for GET, and the names come out sorted.
    EXPECT_EQ(halvern::routing::dispatch::allow_header({"POST", "GET", "GET", "DELETE"}), "DELETE, GET, HEAD, POST");
}

}  // namespace
