/*
 * Tests route registration, listing and lookup. A RouteGroup collects routes with prefixes,
 * domains, redirects and fallbacks. The fixture's problems() turns it into a list of registration
 * errors, and build() turns it into a built table. The built table lists its routes as JSON-ready
 * entries and maps a HandlerId back to its route, filling path and domain parameters into a URL
 * against a base origin. HandlerId is checked last, for names taken from closures and from
 * qualified function paths.
 */
#include <halvern/routing/table.hpp>

#include "routing/fixture.hpp"

#include <halvern/json/write.hpp>

#include <gtest/gtest.h>

namespace {

using namespace routing_fixture;
using halvern::routing::url::UrlParams;

// All nine registrations go in before the check, and every problem appears in one list. The
// expected order differs from the order of registration, so the test also pins the order in which
// problems are reported.
TEST(RouteTableBuild, ReportsEveryProblemAtOnce) {
    table::RouteGroup group;
    group.get("/posts", HALVERN_HANDLER(routing_fixture::index));
    // Same method and path with a second handler is reported as a duplicate that names both
    // handlers.
    group.get("/posts", HALVERN_HANDLER(routing_fixture::store));
    group.get("/a/{x}", HALVERN_HANDLER(routing_fixture::index));
    // `{x}` and `{y}` at the same segment conflict even though their names differ.
    group.get("/a/{y}", HALVERN_HANDLER(routing_fixture::store));
    group.get("/broken/{id", HALVERN_HANDLER(routing_fixture::index));
    group.route({}, "/none", HALVERN_HANDLER(routing_fixture::index));
    // Only BREW is named in the error; the GET beside it draws no complaint.
    group.route({"GET", "BREW"}, "/coffee", HALVERN_HANDLER(routing_fixture::index));
    // The second argument to problems names the health-check path. GET on it is reported as
    // unreachable, while the POST below and in the next test is accepted.
    group.get("/up", HALVERN_HANDLER(routing_fixture::index));
    group.post("/up", HALVERN_HANDLER(routing_fixture::store));
    EXPECT_EQ(problems(group, "/up"), (std::vector<std::string>{
        "`/broken/{id`: `{id` has an unmatched brace: write `{{` or `}}` for a literal brace",
        "`/none` (routing_fixture::index) has no HTTP methods",
        "`/coffee` (routing_fixture::index) uses BREW, which the router doesn't support",
        "`GET /posts` is registered twice: by routing_fixture::index and by routing_fixture::store",
        "`/a/{y}` (routing_fixture::store) can't be registered: `{y}` conflicts with `{x}`, registered at the same place",
        "`GET /up` can't be reached, since the health check answers `/up`: give one of them another path",
    }));
}

// Duplicates are judged per method and path: GET and POST on /posts coexist, and only GET clashes
// with the health path.
TEST(RouteTableBuild, AcceptsOneMethodPerRouteOnAPathAndAPostOnTheHealthPath) {
    table::RouteGroup group;
    group.get("/posts", HALVERN_HANDLER(routing_fixture::index));
    group.post("/posts", HALVERN_HANDLER(routing_fixture::store));
    group.post("/up", HALVERN_HANDLER(routing_fixture::store));
    EXPECT_EQ(problems(group, "/up"), std::vector<std::string>{});
}

TEST(RouteTableBuild, ChecksDomainsAndRedirectDestinations) {
    table::RouteGroup group;
    // `{id}` in the domain collides with `{id}` in the path, and the error is reported against the
    // path.
    group.domain("{id}.journal.test").group([](table::RouteGroup& inner) {
        inner.get("/posts/{id}", HALVERN_HANDLER(routing_fixture::show));
    });
    // A scheme makes this domain invalid; the message also rules out a port.
    group.domain("https://x.test").group([](table::RouteGroup& inner) {
        inner.get("/x", HALVERN_HANDLER(routing_fixture::index));
    });
    // A redirect destination may only use parameters that its source route declares, and `{slug}`
    // is not among them.
    group.redirect("/old/{id}", "/new/{slug}");
    EXPECT_EQ(problems(group), (std::vector<std::string>{
        "`/old/{id}` redirects to `/new/{slug}`: the route has no `slug` parameter (write `{{` and `}}` for literal braces)",
        "`/posts/{id}`: parameter `id` appears in both the domain and path",
        "domain `https://x.test`: domains must contain host labels or `{parameters}`, without a scheme or port",
    }));
}

TEST(RouteTableListing, ListsRoutesThenFallbacksWithTheirMethodsAndMiddleware) {
    table::RouteGroup group;
    group.get("/posts/{id}", HALVERN_HANDLER(routing_fixture::show));
    // Methods are kept as given, duplicates and order included, and HEAD is appended after them
    // because GET is present, as entry 1 shows.
    group.route({"POST", "GET", "GET"}, "/both", HALVERN_HANDLER(routing_fixture::store));
    // In the listing, the redirect's status, reason phrase and target take the handler column.
    group.redirect("/old", "/posts/1", 301);
    // The fallback is listed after the routes, with method ANY and uri `/{fallback}`.
    group.fallback(HALVERN_HANDLER(routing_fixture::missing));
    auto routes = build(group);
    ASSERT_TRUE(routes);
    const auto& listing = routes->routes();
    ASSERT_EQ(listing.size(), 4u);
    // A route without a domain lists it as null, and no middleware gives an empty array.
    EXPECT_EQ(halvern::json::write(listing[0].to_json()),
              R"({"methods":["GET","HEAD"],"uri":"/posts/{id}","domain":null,"handler":"routing_fixture::show","middleware":[]})");
    EXPECT_EQ(listing[1].methods, (std::vector<std::string>{"POST", "GET", "GET", "HEAD"}));
    EXPECT_EQ(listing[2].handler, "redirect 301 Moved Permanently → /posts/1");
    EXPECT_EQ(listing[3].methods, std::vector<std::string>{"ANY"});
    EXPECT_EQ(listing[3].uri, "/{fallback}");
}

TEST(RouteTableGroups, JoinsPrefixesAndCopiesSettingsAtRegistration) {
    // join_path trims trailing slashes, adds a leading one, and gives `/` for an empty result. For
    // example, "/api/" and "/version/" give "/api/version", and "/admin" with "/" gives "/admin".
    EXPECT_EQ(table::join_path("", "/"), "/");
    EXPECT_EQ(table::join_path("/api/", "/version/"), "/api/version");
    EXPECT_EQ(table::join_path("api", ""), "/api");
    EXPECT_EQ(table::join_path("/admin", "/"), "/admin");
    EXPECT_EQ(table::join_path("/", ""), "/");
    table::RouteGroup group;
    // Prefixes nest: "users" without slashes under "/admin" yields "/admin/users/{id}", and a
    // route of "/" under a prefix takes the prefix alone.
    group.prefix("/admin").group([](table::RouteGroup& admin) {
        admin.get("/", HALVERN_HANDLER(routing_fixture::index));
        admin.prefix("users").group([](table::RouteGroup& users) { users.get("{id}", HALVERN_HANDLER(routing_fixture::show)); });
    });
    // Registered after the group closes, /after gets no /admin prefix, so a prefix only applies to
    // routes registered inside its group.
    group.get("/after", HALVERN_HANDLER(routing_fixture::store));
    // routes() is flat and in registration order, nested groups included.
    ASSERT_EQ(group.routes().size(), 3u);
    EXPECT_EQ(group.routes()[0].path, "/admin");
    EXPECT_EQ(group.routes()[1].path, "/admin/users/{id}");
    EXPECT_EQ(group.routes()[2].path, "/after");
}

TEST(RouteTableLookup, FindsHandlersAndFillsTheirUrls) {
    table::RouteGroup group;
    group.get("/", HALVERN_HANDLER(routing_fixture::index));
    group.get("/posts/{id}", HALVERN_HANDLER(routing_fixture::show));
    group.get("/one", HALVERN_HANDLER(routing_fixture::store));
    group.get("/two", HALVERN_HANDLER(routing_fixture::store));
    group.domain("{account}.journal.test").group([](table::RouteGroup& inner) {
        inner.get("/home/{page?}", HALVERN_HANDLER(routing_fixture::account));
    });
    auto routes = build(group);
    ASSERT_TRUE(routes);
    using routing_fixture::index;
    // HandlerId::of gives the key that url_for and find_route use to look up routes.
    auto id = [](auto handler) { return halvern::routing::handler::HandlerId::of(handler); };

    // url_for returns a pair of origin and path; the third argument is the base origin that any
    // route domain is built on.
    auto home = routes->url_for(id(HALVERN_HANDLER(routing_fixture::index)), {}, "http://journal.test");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->second, "/");
    // Positional values fill path parameters in order. Named values that no parameter takes become
    // the query in the order given, with the space as `+`, so b=2+3 comes before a=1.
    auto post = routes->url_for(id(HALVERN_HANDLER(routing_fixture::show)),
                                UrlParams().positional("7").named("b", "2 3").named("a", "1"), "http://journal.test");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->second, "/posts/7?b=2+3&a=1");
    // A second positional value with no parameter to fill is an error; it is not turned into a
    // query entry.
    auto unused = routes->url_for(id(HALVERN_HANDLER(routing_fixture::show)), UrlParams().positional("7").positional("8"),
                                  "http://journal.test");
    EXPECT_EQ(unused.error().to_string(), "unused parameter `8` for `routing_fixture::show` (/posts/{id})");
    auto missing = routes->url_for(id(HALVERN_HANDLER(routing_fixture::show)), {}, "http://journal.test");
    EXPECT_EQ(missing.error().to_string(), "missing parameter `id` for `routing_fixture::show` (/posts/{id})");
    // Lookup errors carry status 500.
    EXPECT_EQ(missing.error().status(), 500);
    // find_route refuses a handler that is bound to two routes, and the error lists both paths.
    auto twice = routes->find_route(id(HALVERN_HANDLER(routing_fixture::store)));
    EXPECT_EQ(twice.error().to_string(),
              "`routing_fixture::store` handles more than one route (/one, /two): give each its own handler, or make "
              "the others redirects with `route.redirect(..)`");
    auto none = routes->find_route(id(HALVERN_HANDLER(routing_fixture::missing)));
    EXPECT_EQ(none.error().to_string(), "`routing_fixture::missing` doesn't handle any route");
    // "acme" fills `{account}` in the domain, and the empty optional `{page?}` drops out of the
    // path, giving /home. The base's scheme and port carry over to the new host.
    auto account = routes->url_for(id(HALVERN_HANDLER(routing_fixture::account)), UrlParams().positional("acme"),
                                   "https://journal.test:8443");
    ASSERT_TRUE(account);
    EXPECT_EQ(account->first, "https://acme.journal.test:8443");
    EXPECT_EQ(account->second, "/home");
}

TEST(RouteTableLookup, FindsHandlersByNameWithSuggestions) {
    table::RouteGroup group;
    group.get("/posts", HALVERN_HANDLER(routing_fixture::index));
    group.get("/show", HALVERN_HANDLER(routing_fixture::show));
    group.get("/account", HALVERN_HANDLER(routing_fixture::account));
    auto routes = build(group);
    ASSERT_TRUE(routes);
    // A name matches only as a whole `::`-separated suffix, and the near miss gets a suggestion.
    auto found = routes->route_for_handler("fixture::index", {}, "http://journal.test");
    EXPECT_FALSE(found);  // "fixture::index" doesn't end a name at a "::"
    EXPECT_EQ(found.error().to_string(), "no route's handler is `fixture::index`: did you mean `routing_fixture::index`?");
    // "index" matches routing_fixture::index as a whole suffix.
    EXPECT_EQ(routes->route_for_handler("index", {}, "http://journal.test")->second, "/posts");
    // With nothing close, the error points to route:list instead of a suggestion.
    EXPECT_EQ(routes->route_for_handler("nothing", {}, "http://journal.test").error().to_string(),
              "no route's handler is `nothing`: `route:list` lists them");
}

TEST(HandlerIdentity, ClosuresOfOneFunctionShareANameButNotATypeAndFunctionsKeepTheirPath) {
    // Two lambdas with the same body share a name ending in `::{{closure}}`, but their ids differ
    // because their types differ.
    auto first = [] { return index(); };
    auto second = [] { return index(); };
    auto a = halvern::routing::handler::HandlerId::of(first);
    auto b = halvern::routing::handler::HandlerId::of(second);
    EXPECT_EQ(a.name, b.name);
    EXPECT_TRUE(a.name.ends_with("::{{closure}}")) << a.name;
    EXPECT_NE(a, b);
    // A leading `::` on the function's path is left out of the name.
    EXPECT_EQ(halvern::routing::handler::HandlerId::of(HALVERN_HANDLER(::routing_fixture::index)).name,
              "routing_fixture::index");
}

}  // namespace
