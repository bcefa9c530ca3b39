/*
 * Tests that building an application turns registered routes into a RouteTable service and checks
 * them as a whole. with_routes wraps a route-group callback into an ApplicationBuilder with a
 * fixed APP_URL and a health check path, and each test then either inspects the built app or its
 * error report. URL generation and route redirects run inside a coroutine scoped to a Context over
 * the app's state, so they can reach the built application's routes. The last test covers how
 * RouteParamValue turns JSON scalars and objects into path text.
 */
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/foundation/application_builder.hpp>
#include <halvern/foundation/kernel.hpp>
#include <halvern/http/redirect.hpp>
#include <halvern/routing/table.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/url/route.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace app_fixture {

halvern::task::Task<halvern::http::response::Response> home() { co_return halvern::http::response::Response(200); }
halvern::task::Task<halvern::http::response::Response> post() { co_return halvern::http::response::Response(200); }
// Never registered in any test, so URL lookups for it fail.
halvern::task::Task<halvern::http::response::Response> unrouted() { co_return halvern::http::response::Response(200); }

}  // namespace app_fixture

namespace halvern::foundation {
namespace {

// Adds the given web routes and a health check at "/up/"; the trailing slash is dropped by the
// build, as the health_path assertion below shows.
ApplicationBuilder with_routes(std::function<void(routing::table::RouteGroup&)> web) {
    return ApplicationBuilder::configure()
        .with_env(config::env::Env(std::map<std::string, std::string>{{"APP_URL", "https://journal.test"}}))
        .with_registration([web = std::move(web)](Components& components, const config::Config&) {
            components.routes().web(web).health("/up/");
        });
}

TEST(RouteBuild, TheTableIsAServiceAndMakesUrlsUnderTheApplicationsRoot) {
    auto app = with_routes([](routing::table::RouteGroup& routes) {
                   routes.get("/", HALVERN_HANDLER(app_fixture::home));
                   routes.get("/posts/{post}", HALVERN_HANDLER(app_fixture::post));
               }).build();
    ASSERT_TRUE(app.has_value()) << app.error().report();
    auto table = app->state()->services().get<routing::table::RouteTable>();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->routes().size(), 3u);  // the application's two and the workflow resume endpoint
    EXPECT_EQ(app->http()->settings.health_path, std::optional<std::string>("/up"));

    // URL helpers need a context over the application's state, so generation runs as a coroutine
    // inside its scope and testkit::run waits for it.
    auto context = context::Context::make(app->state());
    auto urls = [&]() -> task::Task<std::vector<std::string>> {
        using routing::handler::HandlerId;
        std::vector<std::string> made;
        made.push_back(*url::route(HandlerId::of(HALVERN_HANDLER(app_fixture::home))));
        // The positional "7" fills the {post} placeholder; "page" has no placeholder, so it
        // becomes the query string "?page=2".
        made.push_back(*url::route(HandlerId::of(HALVERN_HANDLER(app_fixture::post)),
                                   routing::url::UrlParams().positional("7").named("page", "2")));
        // An unregistered handler yields an error rather than a URL, whose text is the third
        // expected entry.
        made.push_back(url::route(HandlerId::of(HALVERN_HANDLER(app_fixture::unrouted))).error().to_string());
        // A route redirect answers 302 with an absolute location under the application's root.
        auto redirect = http::redirect::Redirect::route(HandlerId::of(HALVERN_HANDLER(app_fixture::post)),
                                                        routing::url::UrlParams().positional("3"))
                            .into_response();
        made.push_back(std::to_string(redirect.status()) + " " + std::string(*redirect.headers().get("location")));
        // A redirect to an unroutable handler doesn't escape as an error; it turns into a 500
        // response.
        auto failed = http::redirect::Redirect::route(HandlerId::of(HALVERN_HANDLER(app_fixture::unrouted))).into_response();
        made.push_back(std::to_string(failed.status()));
        co_return made;
    };
    auto made = testkit::run(context.scope(urls()));
    EXPECT_EQ(made, (std::vector<std::string>{"https://journal.test", "https://journal.test/posts/7?page=2",
                                              "`app_fixture::unrouted` doesn't handle any route",
                                              "302 https://journal.test/posts/3", "500"}));
}

// The build gathers every route problem into one report instead of stopping at the first: here a
// duplicate path and a route the health check shadows.
TEST(RouteBuild, ProblemsStopTheBuildUnderTheRoutesHeading) {
    auto app = with_routes([](routing::table::RouteGroup& routes) {
                   routes.get("/posts", HALVERN_HANDLER(app_fixture::home));
                   routes.get("/posts", HALVERN_HANDLER(app_fixture::post));
                   routes.get("/up", HALVERN_HANDLER(app_fixture::post));
               }).build();
    ASSERT_FALSE(app.has_value());
    EXPECT_EQ(app.error().report(),
              "the application's routes are invalid:\n"
              "  - `GET /posts` is registered twice: by app_fixture::home and by app_fixture::post\n"
              "  - `GET /up` can't be reached, since the health check answers `/up`: give one of them another path");
}

TEST(RouteParamValues, TakeMapsByTheirFieldOrId) {
    using routing::url::RouteParamValue;
    json::Object post;
    post.insert_or_assign("id", json::Value(7));
    post.insert_or_assign("slug", json::Value("hello"));
    post.insert_or_assign("draft", json::Value(true));
    json::Value map(post);
    // Given an object, plain uses its id field and renders the number 7 as the text "7".
    EXPECT_EQ(*RouteParamValue::plain(map), "7");
    EXPECT_EQ(*RouteParamValue::with_field(map, "slug"), "hello");
    // draft is present but holds a boolean, and the error still says the map has no draft, so only
    // some value kinds can fill a placeholder.
    EXPECT_EQ(RouteParamValue::with_field(map, "draft").error(),
              "the map has no `draft` for `{..:draft}` to fill the placeholder with");
    EXPECT_EQ(RouteParamValue::plain(json::Value(json::Object())).error(),
              "a route parameter given a map uses its `id`, which this one doesn't have: pass the value itself, such as "
              "`post.slug`");
    // A plain string passes through as is, with its space unencoded at this stage.
    EXPECT_EQ(*RouteParamValue::plain(json::Value("a b")), "a b");
}

}  // namespace
}  // namespace halvern::foundation
