/*
 * Tests how route:list names handlers and middleware, filters routes and lays out its table.
 * handler_label shortens a handler's qualified name by comparing it with all the others, and
 * shorten_path and middleware_label shorten single names. RouteList's filters and route_table are
 * then checked on small RouteInfo values.
 */
#include <halvern/foundation/commands/route_list.hpp>

#include <halvern/console/console.hpp>

#include <gtest/gtest.h>

namespace halvern::foundation::commands {
namespace {

using halvern::console::Console;
using routing::table::RouteInfo;

TEST(RouteListLabels, GrowFromTheRightUntilUniqueAndDropTheAppSegment) {
    const std::vector<std::string> two = {"app::http::handlers::posts::index", "app::http::handlers::studio::index"};
    // Both app handlers lose "app::http::handlers" and keep just enough trailing segments to stay
    // apart.
    EXPECT_EQ(handler_label(two[0], two), "posts::index");
    EXPECT_EQ(handler_label(two[1], two), "studio::index");
    EXPECT_EQ(handler_label(two[0], {two[0]}), "posts::index");
    const std::vector<std::string> framework = {"a::x::show", "a::y::show"};
    // Names outside app keep their full path, even where a shorter suffix would already be unique.
    EXPECT_EQ(handler_label(framework[0], framework), "a::x::show");
    EXPECT_EQ(handler_label(framework[1], framework), "a::y::show");
    EXPECT_EQ(handler_label("show", {"show"}), "show");
    // A closure's name shows as "Closure", whatever path comes before it.
    EXPECT_EQ(handler_label("app::routes::api::routes::{{closure}}", {}), "Closure");
    const std::vector<std::string> colliding = {"app::x::show", "b::x::show"};
    // Only the app-prefixed name is shortened, and it becomes x::show even though b::x::show ends
    // the same way.
    EXPECT_EQ(handler_label(colliding[0], colliding), "x::show");
    EXPECT_EQ(shorten_path("app::http::handlers::posts::index", 2), "posts::index");
    // Keeps the first segment plus the last two, except that a leading app is dropped:
    // halvern::broadcast::channels::Channels becomes halvern::channels::Channels, and a::b has too
    // few segments to shorten.
    EXPECT_EQ(shorten_path("halvern::broadcast::channels::Channels", 2), "halvern::channels::Channels");
    EXPECT_EQ(shorten_path("a::b", 5), "a::b");
    // Namespaces and template arguments are stripped, leaving the bare type or function name.
    EXPECT_EQ(middleware_label("halvern::http::middleware::throttle::Throttle<app::Key>"), "Throttle");
    EXPECT_EQ(middleware_label("app::http::middleware::example_middleware"), "example_middleware");
}

TEST(RouteListFilters, KeepRoutesThatPassEveryGivenFilter) {
    // Fields in order: methods, path, domain, handler and middleware.
    const RouteInfo get{{"GET", "HEAD"}, "/posts", std::nullopt, "app::http::handlers::posts::index", {}};
    const RouteInfo any{{"ANY"}, "/{fallback}", std::nullopt, "app::routes::web::routes::{{closure}}", {}};
    struct Case {
        RouteList filters;
        bool keeps_get;
        bool keeps_any;
    };
    // Methods match without regard to case and an ANY route passes any method filter, even an
    // empty one; the handler filter is case-sensitive and an empty one keeps everything; a route
    // is kept only if it passes every filter that was set.
    const std::vector<Case> cases = {
        {{.method = "get"}, true, true},
        {{.method = ""}, false, true},
        {{.method = "post"}, false, true},
        {{.handler = "Posts"}, false, false},
        {{.handler = "posts"}, true, false},
        {{.handler = ""}, true, true},
        {{.handler = "posts", .path = "/fallback"}, false, false},
        {{.path = "{fallback}", .method = "DELETE"}, false, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].filters.keeps(get), cases[i].keeps_get);
        EXPECT_EQ(cases[i].filters.keeps(any), cases[i].keeps_any);
    }
}

TEST(RouteListTable, AddsTheDomainColumnOnlyWhenARouteHasADomainAndMiddlewareLinesWhenAsked) {
    auto console = Console::capturing();
    const std::vector<RouteInfo> routes = {
        {{"GET", "HEAD"}, "/posts", std::nullopt, "app::http::handlers::posts::index",
         {"halvern::http::middleware::throttle::Throttle<app::Key>"}},
        {{"GET", "HEAD"}, "/home", "{account}.journal.test", "app::http::handlers::accounts::home", {}},
    };
    // The second argument asks for middleware lines; the Domain column appears because one route
    // has a domain.
    auto [header, rows] = route_table(routes, true, console);
    EXPECT_EQ(header, (std::vector<std::string>{"Method", "Domain", "URI", "Handler"}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0].text, "GET|HEAD");
    // A route without a domain gets an empty cell in that column.
    EXPECT_EQ(rows[0][1].text, "");
    // The handler cell lists each middleware on its own line under the handler, marked with ⇂.
    EXPECT_EQ(rows[0][3].text, "posts::index\n\u21c2 Throttle");
    EXPECT_EQ(rows[1][1].text, "{account}.journal.test");
    auto [plain_header, plain_rows] = route_table({routes[0]}, false, console);
    EXPECT_EQ(plain_header, (std::vector<std::string>{"Method", "URI", "Handler"}));
    EXPECT_EQ(plain_rows[0][2].text, "posts::index");
    console.set_verbosity(halvern::console::Verbosity::very_verbose);
    // At very_verbose the handler and middleware keep their full names, and the middleware line
    // shows even though it wasn't asked for.
    auto [full_header, full_rows] = route_table({routes[0]}, false, console);
    EXPECT_EQ(full_rows[0][2].text,
              "app::http::handlers::posts::index\n\u21c2 halvern::http::middleware::throttle::Throttle<app::Key>");
}

}  // namespace
}  // namespace halvern::foundation::commands
