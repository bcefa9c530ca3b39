/*
 * Tests how Inertia's middleware fits into a built application: error pages, version conflicts,
 * entity tags, and flash and validation errors carried through the session, including what happens
 * when the root view is missing. Site builds one application per test in a temporary base
 * directory, with an optional root view template and an optional in-memory session, registers the
 * fixture handlers in the web and api groups, and appends TestInertia to the web middleware.
 * Site::send runs each request through the kernel and keeps returned cookies in a jar, so
 * consecutive sends on one Site act as one visitor with a lasting session. AccessOver wraps a
 * framework Session in FrameworkSessionAccess to exercise load, store, discard and pull directly,
 * and events_of and request_field read events captured from tracing.
 */
#include <halvern/inertia/middleware.hpp>
#include <halvern/inertia/render.hpp>

#include "inertia/glue.hpp"
#include "support/requests.hpp"

#include <halvern/context/context.hpp>
#include <halvern/foundation/application_builder.hpp>
#include <halvern/foundation/kernel.hpp>
#include <halvern/http/redirect.hpp>
#include <halvern/inertia/session.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/session/session.hpp>
#include <halvern/validation/invalid_input.hpp>
#include <halvern/http/middleware/cache.hpp>
#include <halvern/routing/table.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/testkit/temp_dir.hpp>
#include <halvern/trace/capture.hpp>
#include <halvern/json/write.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace glue_fixture {

using halvern::inertia::InertiaResponse;
using halvern::inertia::props::Props;
using halvern::inertia::props::prop::Prop;
using halvern::inertia::props::prop::PropError;

// Sets a non-default status on the rendered page, so a test can check that the middleware keeps
// it.
halvern::task::Task<InertiaResponse> created() {
    Props props;
    props.insert("title", "Hello");
    InertiaResponse response = halvern::inertia::render("Post", std::move(props));
    response.status = 201;
    co_return response;
}

halvern::task::Task<InertiaResponse> shown() {
    Props props;
    props.insert("title", "Hello");
    co_return halvern::inertia::render("Post", std::move(props));
}

// The prop name falls under head, which the framework shares, so this page fails and becomes a
// server error page.
halvern::task::Task<InertiaResponse> with_head_prop() {
    Props props;
    props.insert("head.title", "mine");
    co_return halvern::inertia::render("Post", std::move(props));
}

// A lazy prop whose callback fails when it is resolved, turning the page into an error page.
halvern::task::Task<InertiaResponse> failing_callback() {
    Props props;
    props.insert("broken", Prop::callback([]() -> halvern::task::Task<halvern::inertia::props::prop::CallbackOutput> {
                     co_return std::unexpected(PropError::message("the feed is down"));
                 }));
    co_return halvern::inertia::render("Post", std::move(props));
}

// An error with its own status and message, which the web group shows through the Error component.
halvern::task::Task<halvern::error::Error> forbidden() {
    co_return halvern::error::Error::with_status(403, "Posts of others stay theirs");
}

// Registered in the api group, which lacks Inertia's middleware, so render can only produce an
// error here.
halvern::task::Task<InertiaResponse> outside() { co_return halvern::inertia::render("Post", Props()); }

// A form whose e-mail is refused, as validation refuses it.
halvern::task::Task<halvern::error::Error> refused_form() {
    co_return halvern::validation::invalid_input::InvalidInput().with("email", "The email field is required.").into_error();
}

// A write that flashes its status for the next page.
halvern::task::Task<halvern::http::response::Response> saved() {
    co_return halvern::http::redirect::Redirect::to("/status").with("status", std::string("saved")).into_response();
}

// What the session holds under "status", as text.
halvern::task::Task<halvern::http::response::Response> status(halvern::session::Session session) {
    // Falls back to "none" when the session has no status, which tells a test whether a flash
    // survived.
    co_return halvern::http::response::Response::text(200, session.get<std::string>("status").value_or("none"));
}

}  // namespace glue_fixture

namespace halvern::inertia {
namespace {

using http::request::Request;
using http::response::Response;

// The journal's shape: name, user and status shared; error pages are `Error`. `flaky` adds a
// shared prop whose callback fails; `session` is the request's session access.
class TestInertia final : public InertiaMiddleware {
public:
    // When set, share adds a failing lazy prop, so every page this middleware renders has to
    // rescue it.
    bool flaky = false;
    // nullopt by default, which pages show as an empty version; set it to make a differing client
    // version answer 409.
    std::optional<std::string> fixed_version;

    // Shared on every page; the pages list these names in sharedProps along with errors and head,
    // which the framework adds.
    task::Task<Result<props::Props>> share(const Request&) const override {
        props::Props props;
        props.insert("name", "Halvern");
        props.insert("user", json::Value(nullptr));
        props.insert("status", json::Value(nullptr));
        if (flaky) {
            props.insert("flaky", props::prop::Prop::callback([]() -> task::Task<props::prop::CallbackOutput> {
                             co_return std::unexpected(props::prop::PropError::message("flaky is down"));
                         }));
        }
        co_return props;
    }
    std::optional<std::string> version() const override { return fixed_version; }
    // Names the component used for error pages; outside_error_pages finds no renderer for a
    // middleware without one, as the last test checks.
    std::optional<std::string> error_component() const override { return "Error"; }
};

// Root view template whose two placeholders take the page's head tags and the page's data script.
constexpr std::string_view kRootView =
    "<html><head>{{ inertia_head }}</head><body>{{ inertia }}</body></html>";

// A session in memory for every request, through the request's extensions.
http::middleware::pipeline::MiddlewareList with_session(std::shared_ptr<test::MemorySession> session) {
    // Inserts the shared session into each request's extensions before passing the request on.
    struct Give final : http::middleware::pipeline::Middleware {
        std::shared_ptr<test::MemorySession> session;
        task::Task<Result<Response>> handle(Request request, http::middleware::pipeline::Next next) const override {
            request.extensions().insert(session::SessionAccessPtr(session));
            co_return co_await std::move(next).run(std::move(request));
        }
    };
    Give give;
    give.session = std::move(session);
    return http::middleware::pipeline::MiddlewareList::from(std::move(give));
}

// One application and one visitor: the temp directory, the app and the cookie jar all live as long
// as the Site.
struct Site {
    explicit Site(TestInertia middleware = {}, bool root_view = true,
                  std::shared_ptr<test::MemorySession> session = nullptr) {
        // The views directory always exists; with root_view false only the app template is left
        // out, so full documents can't be rendered.
        std::filesystem::create_directories(base / "resources/views");
        if (root_view) base.write("resources/views/app.html", kRootView);
        // The environment points the app's base path at the temp directory, where views are loaded
        // from, and selects the in-memory session driver.
        auto built =
            foundation::ApplicationBuilder::configure()
                .with_env(halvern::config::env::Env(std::map<std::string, std::string>{
                    {"APP_URL", "http://site.test"},
                    {"APP_KEY", "base64:Dy3xgP+wT/tHlshWLcE7fw1bu5wg67qRRw2m7fKoJ/U="},
                    {"APP_BASE_PATH", base.path().string()},
                    {"SESSION_DRIVER", "memory"}}))
                .with_registration([middleware, session](foundation::Components& components, const halvern::config::Config&) {
                    components.routes()
                        .web([](routing::table::RouteGroup& routes) {
                            routes.post("/posts", HALVERN_HANDLER(glue_fixture::created));
                            routes.get("/post", HALVERN_HANDLER(glue_fixture::shown));
                            routes.get("/head", HALVERN_HANDLER(glue_fixture::with_head_prop));
                            routes.get("/broken", HALVERN_HANDLER(glue_fixture::failing_callback));
                            routes.get("/forbidden", HALVERN_HANDLER(glue_fixture::forbidden));
                            routes.post("/refused", HALVERN_HANDLER(glue_fixture::refused_form));
                            routes.post("/save", HALVERN_HANDLER(glue_fixture::saved));
                            routes.get("/status", HALVERN_HANDLER(glue_fixture::status));
                            routes.fallback([]() -> task::Task<error::Error> { co_return error::Error::from_status(404); });
                        })
                        .api([](routing::table::RouteGroup& routes) {
                            routes.get("/outside", HALVERN_HANDLER(glue_fixture::outside));
                        });
                    // The session middleware goes into the web list before Inertia's, so the
                    // session is already in the extensions when Inertia's middleware handles the
                    // request.
                    if (session) components.middleware().web.append_list(with_session(session));
                    components.middleware().web.append_list(::halvern::inertia::middleware(middleware));
                })
                .build();
        if (!built) ADD_FAILURE() << built.error().report();
        app.emplace(std::move(*built));
    }

    // An empty version sends no x-inertia-version header, and a given if_none_match becomes the
    // If-None-Match header.
    Response send(std::string method, std::string target, bool inertia, std::string version = "",
                  std::optional<std::string> if_none_match = std::nullopt) const {
        Request request = visit(std::move(method), std::move(target), inertia);
        if (if_none_match) request.headers().append("if-none-match", std::move(*if_none_match));
        // A page of the site itself, as the browser says, so the forgery check lets writes through.
        request.headers().append("sec-fetch-site", "same-origin");
        if (!version.empty()) request.headers().append("x-inertia-version", version);
        return send(std::move(request));
    }

    // A request of this site's visitor, an Inertia visit when `inertia`.
    static Request visit(std::string method, std::string target, bool inertia) {
        Request request(std::move(method), *http::uri::Uri::parse(target));
        request.headers().append("host", "site.test");
        // Only this header separates an Inertia visit from a browser's ordinary first visit.
        if (inertia) request.headers().append("x-inertia", "true");
        return request;
    }

    Response send(Request request) const {
        std::string cookies;
        // Joins the jar into one Cookie header; a jar of a=1 and b=2 gives "a=1; b=2", in the
        // map's sorted key order.
        for (const auto& [name, value] : jar) cookies += (cookies.empty() ? "" : "; ") + name + "=" + value;
        if (!cookies.empty()) request.headers().append("cookie", cookies);
        // Runs the request through the whole HTTP kernel, middleware included, and waits for the
        // response.
        Response answer = testkit::run(foundation::kernel::handle_request(app->http(), std::move(request)));
        // The browser keeps the cookies it is given, so one Site is one visitor.
        for (std::string_view line : answer.headers().get_all("set-cookie")) {
            // Keeps only the name=value part before the first ';', dropping attributes; a pair
            // without '=' is skipped, and a later cookie of the same name replaces the earlier
            // one.
            std::string_view pair = line.substr(0, line.find(';'));
            std::size_t equals = pair.find('=');
            if (equals == std::string_view::npos) continue;
            jar[std::string(pair.substr(0, equals))] = std::string(pair.substr(equals + 1));
        }
        return answer;
    }

    // Mutable so the const send can record the cookies each response sets.
    mutable std::map<std::string, std::string> jar;

    testkit::TempDir base{"glue"};
    std::optional<foundation::Application> app;
};

std::string body(const Response& response) { return response.body(); }
// The start of a body, for a failure's message.
std::string start(const Response& response) { return response.body().substr(0, 400); }

// The title tag as it appears inside a JSON body, with its quotes escaped, for matching an Inertia
// visit's body.
constexpr std::string_view kNotFoundTitle = R"(<title data-inertia=\"title\">Not Found · Halvern</title>)";

TEST(InertiaGlue, ErrorsOfTheWebGroupAreErrorPagesOfTheFrontEnd) {
    Site site;
    // An unknown web path reaches the fallback's 404, which an Inertia visit receives as the Error
    // component in JSON.
    Response visit = site.send("GET", "/nope", true);
    EXPECT_EQ(visit.status(), 404);
    EXPECT_EQ(visit.headers().get("content-type"), std::optional<std::string_view>("application/json"));
    EXPECT_EQ(body(visit), std::string(R"({"component":"Error","props":{"errors":{},"name":"Halvern","user":null,"status":null,"head":[")") +
                               std::string(kNotFoundTitle) +
                               R"("],"error":{"status":404,"message":"Not Found"}},"url":"/nope","version":"","sharedProps":["errors","name","user","status","head"]})");

    // The same 404 on a first visit is an HTML document whose head and data script are filled into
    // the root view.
    Response document = site.send("GET", "/nope", false);
    EXPECT_EQ(document.status(), 404);
    EXPECT_EQ(document.headers().get("content-type"), std::optional<std::string_view>("text/html; charset=utf-8"));
    std::string html = body(document);
    EXPECT_TRUE(html.starts_with(R"(<html><head><title data-inertia="title">Not Found · Halvern</title></head><body><script data-page="app" type="application/json">{"component":"Error",)"))
        << html;
    // Inside the script element the JSON escapes its slashes, unlike the plain JSON body above.
    EXPECT_NE(html.find(R"("url":"\/nope")"), std::string::npos) << html;
    EXPECT_TRUE(html.ends_with(R"(</script><div id="app"></div></body></html>)")) << html;

    // A handler's own error keeps its status and message in the error prop.
    Response denied = site.send("GET", "/forbidden", true);
    EXPECT_EQ(denied.status(), 403);
    EXPECT_NE(body(denied).find(R"("error":{"status":403,"message":"Posts of others stay theirs"})"), std::string::npos)
        << start(denied);
}

TEST(InertiaGlue, PagesOfHandlersKeepTheirStatusAndOutsideTheWebGroupNameTheMiddleware) {
    Site site;
    Response created = site.send("POST", "/posts", true);
    EXPECT_EQ(created.status(), 201);
    EXPECT_EQ(body(created), R"({"component":"Post","props":{"errors":{},"name":"Halvern","user":null,"status":null,"head":["<title data-inertia=\"title\">Halvern</title>"],"title":"Hello"},"url":"/posts","version":"","sharedProps":["errors","name","user","status","head"]})");

    // The page's error, whose text `RenderOutsideARequestCarriesTheError` checks, is a server error.
    EXPECT_EQ(site.send("GET", "/api/outside", true).status(), 500);
}

TEST(InertiaGlue, FailingPagesBecomeErrorPagesThatRescueTheirSharedProps) {
    struct Case {
        std::string target;
        bool flaky;
        std::string expected;
    };
    // The generic server error text replaces the failure's own message.
    const std::string error = R"("error":{"status":500,"message":"Server Error"})";
    // The first two targets fail in the page's own props; the third fails only in the shared flaky
    // prop, whose name the page lists as rescued.
    for (const Case& c : std::vector<Case>{
             {"/broken", false, error},
             {"/head", false, error},
             {"/nope", true, R"("rescuedProps":["flaky"])"},
         }) {
        TestInertia middleware;
        middleware.flaky = c.flaky;
        Site site(middleware);
        Response page = site.send("GET", c.target, true);
        EXPECT_EQ(page.headers().get("x-inertia"), std::optional<std::string_view>("true")) << c.target;
        EXPECT_NE(body(page).find(R"("component":"Error")"), std::string::npos) << c.target << ": " << start(page);
        EXPECT_NE(body(page).find(c.expected), std::string::npos) << c.target << ": " << start(page);
        // Even the failure page still carries the shared head prop.
        EXPECT_NE(body(page).find(R"("head":["<title)"), std::string::npos) << c.target << ": " << start(page);
    }
}

TEST(InertiaGlue, HeadPropsRefuseNamesOnTheHeadOffFailurePagesOnly) {
    // With the flag false, a page prop named head, or under head, is refused with the message
    // below.
    inertia::PropsCallback check = head_prop_callback("head", false);
    for (std::string name : {"head", "head.title"}) {
        props::Props shared;
        props::Props page;
        page.insert(name, "x");
        auto refused = check(shared, page);
        ASSERT_FALSE(refused.has_value()) << name;
        EXPECT_EQ(refused.error().to_string(),
                  "the page prop `" + name + "` would replace the head that Halvern shares as the Inertia prop `head`: "
                  "rename it, or give the head another prop name with `HeadConfig::inertia_prop`");
    }
    // With the flag true, shared entries under the head name are dropped and a head entry is
    // present, while header, a mere text prefix match, is kept.
    props::Props shared;
    props::Props page;
    shared.insert("header", "kept");
    shared.insert("head.title", "dropped");
    page.insert("head", "replaced");
    EXPECT_TRUE(head_prop_callback("head", true)(shared, page).has_value());
    EXPECT_TRUE(shared.contains("header"));
    EXPECT_FALSE(shared.contains("head.title"));
    EXPECT_TRUE(shared.contains("head"));
}

TEST(InertiaGlue, VersionConflictsAnswer409WithTheLocation) {
    TestInertia middleware;
    middleware.fixed_version = "v2";
    Site site(middleware);
    // The client says v1 while the server's version is v2, so the answer is 409 with an empty body
    // and the absolute URL to reload.
    Response stale = site.send("GET", "/nope", true, "v1");
    EXPECT_EQ(stale.status(), 409);
    EXPECT_EQ(stale.headers().get("x-inertia-location"), std::optional<std::string_view>("http://site.test/nope"));
    EXPECT_EQ(body(stale), "");
    // A matching version goes on to the route, here the fallback's 404.
    EXPECT_EQ(site.send("GET", "/nope", true, "v2").status(), 404);
}

TEST(InertiaGlue, AFailedRootViewKeepsTheFlashForTheNextPage) {
    auto session = std::make_shared<test::MemorySession>();
    json::Object flash;
    flash.insert_or_assign("saved", json::Value(true));
    // Seeds the flash under the key that Inertia's session data uses.
    session->values["inertia.flash_data"] = json::Value(flash);
    // No root view, so the document request below can't be rendered.
    Site site(TestInertia{}, false, session);
    Response document = site.send("GET", "/nope", false);
    EXPECT_EQ(document.status(), 404);
    // The failed render has to leave the flash in the session rather than consume it.
    ASSERT_TRUE(session->values.contains("inertia.flash_data"));
    EXPECT_EQ(json::write(session->values["inertia.flash_data"]), R"({"saved":true})");

    // A page that renders takes the flash once.
    Response visit = site.send("GET", "/nope", true);
    EXPECT_NE(body(visit).find(R"("flash":{"saved":true})"), std::string::npos) << start(visit);
    // A page that renders consumes the flash, so the key is gone afterwards.
    EXPECT_FALSE(session->values.contains("inertia.flash_data"));
}

TEST(InertiaGlue, ARepeatedPageIsNotModifiedForTheTagItWasSentWith) {
    Site site;
    Response visit = site.send("GET", "/post", true);
    ASSERT_EQ(visit.status(), 200);
    ASSERT_TRUE(visit.headers().contains("etag"));
    const std::string tag(*visit.headers().get("etag"));
    // The tag is computed from the body by cache::entity_tag, so the visit and the document carry
    // different tags.
    EXPECT_EQ(tag, http::middleware::cache::entity_tag(body(visit)));
    Response document = site.send("GET", "/post", false);
    ASSERT_EQ(document.status(), 200);
    EXPECT_EQ(document.headers().get("etag"), std::optional<std::string_view>(http::middleware::cache::entity_tag(body(document))));

    for (const std::string method : {"GET", "HEAD"}) {
        // Returning the visit's tag as If-None-Match with GET or HEAD gives 304 with no body and
        // no content type, but keeps the etag and x-inertia headers.
        Response again = site.send(method, "/post", true, "", tag);
        EXPECT_EQ(again.status(), 304) << method;
        EXPECT_EQ(body(again), "") << method;
        EXPECT_EQ(again.headers().get("etag"), std::optional<std::string_view>(tag)) << method;
        EXPECT_FALSE(again.headers().contains("content-type")) << method;
        EXPECT_EQ(again.headers().get("x-inertia"), std::optional<std::string_view>("true")) << method;
    }
    // The document is another body, so the visit's tag doesn't name it.
    EXPECT_EQ(site.send("GET", "/post", false, "", tag).status(), 200);

    // Only reads of pages that succeed are validated.
    Response created = site.send("POST", "/posts", true, "", "*");
    EXPECT_EQ(created.status(), 201);
    EXPECT_FALSE(created.headers().contains("etag"));
    Response missing = site.send("GET", "/nope", true, "", "*");
    EXPECT_EQ(missing.status(), 404);
    EXPECT_FALSE(missing.headers().contains("etag"));
}

TEST(InertiaGlue, RenderOutsideARequestCarriesTheError) {
    // A bare application whose requests carry no Inertia middleware.
    auto app = foundation::ApplicationBuilder::configure().build();
    ASSERT_TRUE(app.has_value());
    auto context = context::Context::make(app->state());
    InertiaResponse response = testkit::run(context.scope([]() -> task::Task<InertiaResponse> {
        co_return render("Post", props::Props());
    }()));
    ASSERT_TRUE(std::holds_alternative<error::Error>(response.result));
    EXPECT_EQ(std::get<error::Error>(response.result).to_string(),
              "`halvern::inertia::render()` needs Inertia's middleware: use it in routes of the `web` group, which has it");
    // Setting the history flag on a response that holds an error keeps the error.
    InertiaResponse flagged = http::inertia::set_history_flag(std::move(response), true);
    EXPECT_TRUE(std::holds_alternative<error::Error>(flagged.result));
}

// The framework's access over a session holding `data`, and what the session holds afterwards.
struct AccessOver {
    // web is declared before access, so it is built first; held reads web, so the tests expect the
    // access's changes to show there.
    explicit AccessOver(std::string_view data)
        : web(*halvern::session::Session::make(std::string(40, 's'), json::parse(data)->as_object(), false)),
          access(std::make_shared<FrameworkSessionAccess>(web)) {}
    // Renders the value under a dotted key as JSON text, or "absent" when there is none.
    std::string held(std::string_view key) const {
        auto value = web.get_value(key);
        return value ? json::write(*value) : "absent";
    }
    halvern::session::Session web;
    session::SessionAccessPtr access;
};

TEST(FrameworkSessionAccess, PullingTheInertiaErrorsTakesInTheFrameworksBags) {
    AccessOver over(R"({"_token":"t","inertia":{"errors":{"default":{"email":["a"]}},"flash_data":{"x":1}},)"
                    R"("errors":{"default":{"email":["b"]},"login":{"name":["c"]}}})");
    // load merges Inertia's error bags with the framework's: the default bag's email lists join
    // with Inertia's first ("a" then "b"), and login comes from the framework alone.
    session::SessionData data = testkit::run(session::load(over.access));
    EXPECT_EQ(json::write(data.error_bags.to_json()), R"({"default":{"email":["a","b"]},"login":{"name":["c"]}})");
    EXPECT_EQ(json::write(json::Value(data.flash)), R"({"x":1})");
    // Loading removes all three keys, so none of them is left in the session.
    for (std::string_view key : {"inertia.errors", "errors", "inertia.flash_data"}) EXPECT_EQ(over.held(key), "absent") << key;

    // Only the framework's bags: they alone are the page's errors. A value of another shape under
    // "errors" isn't taken.
    AccessOver framework_only(R"({"_token":"t","errors":{"default":{"email":["b"]}}})");
    // With no inertia.errors stored, pull falls back to the framework's errors key.
    auto pulled = testkit::run(framework_only.access->pull("inertia.errors"));
    ASSERT_TRUE(pulled);
    EXPECT_EQ(json::write(*pulled), R"({"default":{"email":["b"]}})");
    AccessOver other_shape(R"({"_token":"t","errors":"plain","inertia":{"errors":{"default":{"a":["x"]}}}})");
    pulled = testkit::run(other_shape.access->pull("inertia.errors"));
    // An errors value that isn't a bag is ignored and left in place; the second pull finds nothing
    // because the first removed inertia.errors.
    EXPECT_EQ(json::write(*pulled), R"({"default":{"a":["x"]}})");
    EXPECT_EQ(other_shape.held("errors"), R"("plain")");
    EXPECT_EQ(testkit::run(other_shape.access->pull("inertia.errors")), std::nullopt);
}

TEST(FrameworkSessionAccess, StoreAddsAndDiscardAfterARedirectKeepsTheFlash) {
    struct Case {
        bool redirect;
        const char* flash;
        const char* errors;
    };
    // The commit discards, then stores the request's pending data.
    const Case cases[] = {
        {true, R"({"a":1,"b":2})", R"({"default":{"email":["new"]}})"},
        {false, R"({"a":1})", R"({"default":{"email":["new"]}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.redirect ? "302" : "200");
        // The old flash has a at 0 and b at 2, and the pending flash sets a to 1.
        AccessOver over(R"({"_token":"t","inertia":{"flash_data":{"a":0,"b":2},"errors":{"default":{"email":["old"]}}}})");
        // After a redirect, discard keeps the old flash, so store merges into it as a:1, b:2;
        // otherwise it clears, leaving only a:1. The errors are replaced in both cases.
        testkit::run(session::discard(over.access, c.redirect));
        session::SessionData pending;
        pending.flash.insert_or_assign("a", json::Value(1));
        pending.error_bags = *errors::ErrorBags::from_value(*json::parse(R"({"default":{"email":["new"]}})"));
        pending.clear_history = true;
        testkit::run(session::store(over.access, std::move(pending)));
        EXPECT_EQ(over.held("inertia.flash_data"), c.flash);
        EXPECT_EQ(over.held("inertia.errors"), c.errors);
        EXPECT_EQ(over.held("inertia.clear_history"), "true");
        EXPECT_EQ(over.held("inertia.preserve_fragment"), "absent");
    }
}

TEST(InertiaGlue, AFailedFormsErrorsReachTheNextPageOnceThroughTheSession) {
    Site site;
    // A failed validation on an ordinary POST redirects back with 302, here to the site root.
    Response refused = site.send("POST", "/refused", false);
    EXPECT_EQ(refused.status(), 302) << start(refused);
    EXPECT_EQ(refused.headers().get("location"), std::optional<std::string_view>("http://site.test/"));
    Response page = site.send("GET", "/nope", true);
    // The next page gets the errors as one message string per field.
    EXPECT_NE(body(page).find(R"("errors":{"email":"The email field is required."})"), std::string::npos) << start(page);
    Response again = site.send("GET", "/nope", true);
    // That page consumed the errors, so the page after it has none.
    EXPECT_NE(body(again).find(R"("errors":{})"), std::string::npos) << start(again);
}

TEST(InertiaGlue, AFailedRootViewGivesTheErrorsBackToTheSession) {
    Site site(TestInertia{}, false);
    EXPECT_EQ(site.send("POST", "/refused", false).status(), 302);
    // The failed document render has to give the errors back to the session, so the next visit
    // still sees them.
    EXPECT_EQ(site.send("GET", "/nope", false).status(), 404);
    Response page = site.send("GET", "/nope", true);
    EXPECT_NE(body(page).find(R"("errors":{"email":"The email field is required."})"), std::string::npos) << start(page);
}

TEST(InertiaGlue, AVersionConflictKeepsTheFlashForTheReload) {
    TestInertia middleware;
    middleware.fixed_version = "v2";
    for (bool conflict : {true, false}) {
        SCOPED_TRACE(conflict ? "409" : "no conflict");
        Site site(middleware);
        // The write puts status into the flash through the redirect's with.
        EXPECT_EQ(site.send("POST", "/save", false).status(), 302);
        // The request after the write sees the flash; without a reflash the one after that doesn't.
        EXPECT_EQ(site.send("GET", "/nope", true, conflict ? "v1" : "v2").status(), conflict ? 409 : 404);
        // Only the reflash on a 409 keeps the flash alive for this third request.
        EXPECT_EQ(body(site.send("GET", "/status", false)), conflict ? "saved" : "none");
    }
}

// The events of `target` whose message is `message`.
std::vector<trace::fakes::CapturedEvent> events_of(const trace::fakes::Capture& capture, std::string_view target,
                                                   std::string_view message) {
    // Matches by substring, so an event's message only has to contain the given text.
    std::vector<trace::fakes::CapturedEvent> found;
    for (trace::fakes::CapturedEvent& event : capture.events(target)) {
        if (event.message().find(message) != std::string::npos) found.push_back(std::move(event));
    }
    return found;
}

// The text of the field `name` of the request span around `event`, or "" outside one.
std::string request_field(const trace::fakes::CapturedEvent& event, std::string_view name) {
    // spans and span_fields run in parallel; the first request span with a text field of that name
    // wins, and non-text values are skipped.
    for (std::size_t i = 0; i < event.spans.size(); ++i) {
        if (event.spans[i] != "request") continue;
        for (const trace::Field& field : event.span_fields[i]) {
            if (field.name != name) continue;
            if (const std::string* text = trace::text_of(field.value)) return *text;
        }
    }
    return "";
}

TEST(InertiaGlue, AnErrorPageWhoseRootViewFailsIsTheBuiltInPageWithItsStatus) {
    trace::fakes::Capture capture;
    Site site(TestInertia{}, false);
    Response document = site.send("GET", "/nope", false);
    EXPECT_EQ(document.status(), 404);
    EXPECT_EQ(document.headers().get("content-type"), std::optional<std::string_view>("text/html; charset=utf-8"));
    // The framework's built-in page answers instead of the Error component, since there is no view
    // to render into, and it keeps the 404.
    EXPECT_NE(body(document).find("<title>404 Not Found</title>"), std::string::npos) << start(document);

    std::vector<trace::fakes::CapturedEvent> failures =
        events_of(capture, "halvern::errors", "the error page couldn't be rendered");
    // Exactly one error-level event reports the failure, carrying the cause and the view name as
    // fields and lying inside the request's span.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].level, trace::Level::error);
    trace::Value error = failures[0].field("error");
    const std::string* cause = trace::text_of(error);
    ASSERT_NE(cause, nullptr);
    EXPECT_NE(cause->find("the view `app` doesn't exist"), std::string::npos) << *cause;
    trace::Value view = failures[0].field("view");
    ASSERT_NE(trace::text_of(view), nullptr);
    EXPECT_EQ(*trace::text_of(view), "app");
    EXPECT_NE(request_field(failures[0], "id"), "");
}

TEST(InertiaGlue, APageWhoseRootViewFailsIsAServerErrorInTheLogWithItsRequestId) {
    trace::fakes::Capture capture;
    Site site(TestInertia{}, false);
    // An ordinary page that can't render its document becomes a 500, and the cause is logged once
    // with the request's id.
    Response document = site.send("GET", "/post", false);
    EXPECT_EQ(document.status(), 500);
    EXPECT_NE(body(document).find("<title>500 Server Error</title>"), std::string::npos) << start(document);
    std::vector<trace::fakes::CapturedEvent> reports = events_of(capture, "halvern::errors", "the view `app` doesn't exist");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(request_field(reports[0], "id"), "");
}

TEST(InertiaGlue, RefusalsBeforeTheMiddlewareRunsAreErrorPagesOfTheFrontEnd) {
    struct Case {
        std::string name;
        Request request;
        std::uint16_t status;
        std::string message;
    };
    // A cross-site POST fails the forgery check and is refused with 419.
    Request expired = Site::visit("POST", "/posts", true);
    expired.headers().append("sec-fetch-site", "cross-site");
    Request oversized = Site::visit("POST", "/posts", true);
    oversized.headers().append("sec-fetch-site", "same-origin");
    // A declared length this large is refused with 413.
    oversized.headers().append("content-length", "99999999");
    std::vector<Case> cases;
    cases.push_back({"expired token", std::move(expired), 419, "Page Expired"});
    cases.push_back({"body over the limit", std::move(oversized), 413, "Content Too Large"});
    // Both refusals come before Inertia's middleware runs, yet still reach the front end as the
    // Error component with the shared props.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        Response page = site.send(std::move(c.request));
        EXPECT_EQ(page.status(), c.status);
        EXPECT_EQ(page.headers().get("x-inertia"), std::optional<std::string_view>("true"));
        EXPECT_EQ(page.headers().get("content-type"), std::optional<std::string_view>("application/json"));
        EXPECT_NE(body(page).find(R"("component":"Error")"), std::string::npos) << start(page);
        EXPECT_NE(body(page).find(fmt::format(R"("error":{{"status":{},"message":"{}"}})", c.status, c.message)),
                  std::string::npos)
            << start(page);
        EXPECT_NE(body(page).find(R"("name":"Halvern")"), std::string::npos) << start(page);
    }

    // A browser's first visit keeps the framework's page.
    Site site;
    // Without x-inertia the same refusal is the framework's own HTML page, with no x-inertia
    // header.
    Request plain = Site::visit("POST", "/posts", false);
    plain.headers().append("sec-fetch-site", "cross-site");
    Response page = site.send(std::move(plain));
    EXPECT_EQ(page.status(), 419);
    EXPECT_EQ(page.headers().get("x-inertia"), std::nullopt);
    EXPECT_NE(body(page).find("<title>419 Page Expired</title>"), std::string::npos) << start(page);
}

TEST(InertiaGlue, OnlyInertiaVisitsRefusedBeforeTheRunGetTheOutsideErrorPage) {
    using Render = std::function<Response(std::uint16_t, std::string_view)>;
    // Builds the renderer from a middleware list that holds Inertia's middleware with an error
    // component.
    std::optional<halvern::errors::PageSettings::Renderer> renderer =
        outside_error_pages(::halvern::inertia::middleware(TestInertia{}));
    ASSERT_TRUE(renderer.has_value());
    struct Case {
        std::uint16_t status;
        bool inertia;
        bool inside_the_run;
        bool answers;
    };
    // Only 413, 419 and 429 on an Inertia visit outside the run get an answer; 404, 500, a plain
    // visit, or a request already inside the run get nullopt.
    for (const Case& c : std::vector<Case>{{413, true, false, true},
                                           {419, true, false, true},
                                           {429, true, false, true},
                                           {404, true, false, false},
                                           {500, true, false, false},
                                           {419, false, false, false},
                                           {429, true, true, false}}) {
        SCOPED_TRACE(fmt::format("{} inertia={} inside={}", c.status, c.inertia, c.inside_the_run));
        Request request = Site::visit("POST", "/posts", c.inertia);
        // ErrorPages in the extensions marks a request that is already inside the run.
        if (c.inside_the_run) {
            request.extensions().insert(halvern::errors::ErrorPages{
                std::make_shared<const Render>([](std::uint16_t status, std::string_view) { return Response(status); })});
        }
        std::optional<Response> page = (*renderer)(error::Error::from_status(c.status), request, c.status);
        ASSERT_EQ(page.has_value(), c.answers);
        if (page) {
            // An answered page carries a DeferredPage in its extensions.
            EXPECT_NE(page->extensions().get<halvern::errors::DeferredPage>(), nullptr);
        }
    }
    // Without an error component the ordinary pages answer.
    struct Plain final : InertiaMiddleware {
        task::Task<Result<props::Props>> share(const Request&) const override { co_return props::Props(); }
    };
    // A middleware without an error component, or a list without Inertia's middleware, gives no
    // renderer.
    EXPECT_FALSE(outside_error_pages(::halvern::inertia::middleware(Plain{})).has_value());
    EXPECT_FALSE(outside_error_pages(http::middleware::pipeline::MiddlewareList()).has_value());
}

}  // namespace
}  // namespace halvern::inertia
