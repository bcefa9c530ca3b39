/*
 * Tests the page response and the layer that wraps a route handler. The PageResponse tests build
 * an Inertia handle from a config and a request through handle_for. They render pages with
 * rendered, which runs the render task and turns a failure into a test failure plus a 599
 * response. The InertiaLayer tests go through LayerRun, which installs a memory session, counts
 * handler calls and records what reaches the failure responder. Session keys such as
 * inertia.flash_data, inertia.errors and inertia.clear_history show what is read at the start and
 * written back at commit.
 */
#include <halvern/inertia/layer.hpp>
#include <halvern/inertia/response.hpp>
#include <halvern/inertia/ssr/response.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/trace/capture.hpp>

#include "support/requests.hpp"
#include "support/resolve.hpp"
#include "support/values.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using namespace halvern::inertia;
using halvern::http::response::Response;
using halvern::inertia::test::MemorySession;
using halvern::inertia::test::make_request;
using halvern::inertia::test::parse_json;
namespace json = halvern::json;

// Marks a request as an Inertia visit, so it is answered with page JSON instead of the HTML
// document.
const halvern::inertia::test::Headers kInertia = {{"x-inertia", "true"}};

// Builds a handle from a config shared by pointer, the request and an optional session, which
// defaults to none.
inertia::Inertia handle_for(config::InertiaConfig config, request::InertiaRequest request,
                            session::SessionAccessPtr session = nullptr) {
    return inertia::Inertia(std::make_shared<config::InertiaConfig>(std::move(config)), std::move(request), std::move(session));
}

// Runs the render to completion. On failure it records a test failure with the error text and
// returns a 599 response, so the caller's checks still have a response to inspect.
Response rendered(response::PageResponse page) {
    response::RenderResult result = halvern::testkit::run(response::render(std::move(page)));
    EXPECT_TRUE(result) << (result ? "" : result.error().to_string());
    return result ? std::move(*result) : Response(599);
}

props::Props one_prop() {
    props::Props props;
    props.insert("a", 1);
    return props;
}

// The errors prop is shared by default and comes first in both props and sharedProps. The answer
// carries the JSON content type, x-inertia: true and a vary on X-Inertia.
TEST(PageResponse, AnInertiaVisitGetsThePageAsJson) {
    auto handle = handle_for(config::InertiaConfig().version("v1"), make_request("GET", "/posts?page=2", kInertia));
    Response answer = rendered(handle.render("Posts", one_prop()));
    EXPECT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.body(), R"({"component":"Posts","props":{"errors":{},"a":1},"url":"/posts?page=2","version":"v1","sharedProps":["errors"]})");
    EXPECT_EQ(answer.headers().get("content-type"), std::optional<std::string_view>("application/json"));
    EXPECT_EQ(answer.headers().get("x-inertia"), std::optional<std::string_view>("true"));
    EXPECT_EQ(answer.headers().get("vary"), std::optional<std::string_view>("X-Inertia"));
}

// Without x-inertia, the built-in HTML document embeds the page in a JSON script tag before the
// empty app container. Angle brackets, ampersands and slashes are escaped, so prop text can't
// close the script early.
TEST(PageResponse, AFirstVisitGetsTheBuiltInDocumentWithTheContainer) {
    auto handle = handle_for(config::InertiaConfig(), make_request("GET", "/a/b"));
    props::Props props;
    props.insert("t", "</script>&");
    Response answer = rendered(handle.render("X", std::move(props)));
    EXPECT_EQ(answer.headers().get("content-type"), std::optional<std::string_view>("text/html; charset=utf-8"));
    EXPECT_EQ(answer.headers().get("vary"), std::optional<std::string_view>("X-Inertia"));
    EXPECT_EQ(answer.body(),
              "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<meta name=\"viewport\" content=\"width=device-width, "
              "initial-scale=1\">\n\n</head>\n<body>\n"
              R"(<script data-page="app" type="application/json">{"component":"X","props":{"errors":{},"t":"\u003c\/script\u003e\u0026"},)"
              R"("url":"\/a\/b","version":"","sharedProps":["errors"]}</script><div id="app"></div>)"
              "\n</body>\n</html>\n");
}

// Answers every call with head lines built from the component name and a fixed body, counting its
// calls in a shared atomic so the count outlives copies.
struct FixedRenderer final : ssr::Renderer {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    halvern::task::Task<std::optional<ssr::Response>> render(const page::Page& page, const request::InertiaRequest&) const override {
        ++*calls;
        co_return ssr::Response{{"<title>" + page.component + "</title>", "<meta name=\"x\">"}, "<div id=\"app\">server</div>"};
    }
};

TEST(PageResponse, ServerRenderingFillsHeadAndBodyUnlessThePageSaysNo) {
    auto renderer = std::make_shared<FixedRenderer>();
    auto calls = renderer->calls;
    bool from_ssr = false;
    // The root template prints the head lines joined with |, then the body and the view data, and
    // records whether SSR was used, so each render shows which path it took.
    auto config = config::InertiaConfig().ssr(renderer).root_template([&](const response::RootContext& context) {
        from_ssr = context.ssr;
        std::string head;
        for (const std::string& line : context.head) head += line + "|";
        std::string data = json::write(context.view_data);
        return head + "#" + context.body + "#" + data;
    });
    auto handle = handle_for(std::move(config), make_request("GET", "/"));
    Response answer = rendered(handle.render("Home", one_prop()).view_data("title", "T"));
    EXPECT_EQ(answer.body(), R"(<title>Home</title>|<meta name="x">|#<div id="app">server</div>#{"title":"T"})");
    EXPECT_TRUE(from_ssr);
    // With ssr(false) the renderer is skipped, so calls stays at 1 and the body is the client-side
    // script tag with no head lines.
    Response client = rendered(handle.render("Home", one_prop()).ssr(false));
    EXPECT_FALSE(from_ssr);
    EXPECT_TRUE(client.body().starts_with("#<script data-page=\"app\""));
    EXPECT_EQ(calls->load(), 1);
}

// The session holds old flash data and a clear-history flag, and the props callback adds a page
// prop before rendering. Flash set on the page overrides the session's value for the same key and
// keeps the others. encrypt_history(false) beats the encrypt setting restored below, so no
// encryptHistory appears. A page header replaces the default content type instead of adding a
// second one, and the version callback runs exactly once.
TEST(PageResponse, PageSettingsWinOverTheSessionAndTheRequest) {
    auto session = std::make_shared<MemorySession>();
    session->values["inertia.flash_data"] = parse_json(R"({"status":"old","other":1})");
    session->values["inertia.clear_history"] = true;
    int versions = 0;
    auto config = config::InertiaConfig().version_with([&] {
        ++versions;
        return std::string("v");
    });
    auto handle = handle_for(std::move(config), make_request("GET", "/", kInertia), session);
    handle.set_props_callback([](props::Props&, props::Props& page) -> props::resolver::Resolution<> {
        page.insert("added", true);
        return {};
    });
    handle.restore_session_data({}, true);  // an override of the request: encrypt
    Response answer = rendered(handle.render("X", props::Props())
                                   .flash("status", "new")
                                   .encrypt_history(false)
                                   .header("Content-Type", "application/vnd.page+json")
                                   .header("X-Extra", "1"));
    EXPECT_EQ(answer.body(),
              R"({"component":"X","props":{"errors":{},"added":true},"url":"/","version":"v","sharedProps":["errors"],)"
              R"("clearHistory":true,"flash":{"status":"new","other":1}})");
    EXPECT_EQ(answer.headers().get_all("content-type"), std::vector<std::string_view>{"application/vnd.page+json"});
    EXPECT_EQ(answer.headers().get("x-extra"), std::optional<std::string_view>("1"));
    EXPECT_EQ(versions, 1);
}

// The handle's share call replaces the config's shared path value at its place. With
// preserve_big_integers on, both large integers are written as $bigint strings, in props and in
// flash alike.
TEST(PageResponse, SharedPropsComeInOrderAndBigIntegersAreWrappedOnRequest) {
    auto config = config::InertiaConfig().preserve_big_integers(true).share_with([](const request::InertiaRequest& request) {
        props::Props props;
        props.insert("path", std::string(request.path_only()));
        props.insert("big", parse_json("9007199254740993"));
        return props;
    });
    auto handle = handle_for(std::move(config), make_request("GET", "/p?x=1", kInertia));
    handle.share("path", props::Prop::value("shared later"));
    Response answer = rendered(handle.render("X", props::Props()).flash("id", parse_json("18446744073709551615")));
    EXPECT_EQ(answer.body(),
              R"({"component":"X","props":{"errors":{},"path":"shared later","big":{"$bigint":"9007199254740993"}},"url":"/p?x=1",)"
              R"("version":"","sharedProps":["errors","path","big"],"preserveBigIntegers":true,"flash":{"id":{"$bigint":"18446744073709551615"}}})");
}

// After a prop fails, the flash data and error bags read from the session are back in the handle's
// pending state, so take_state still yields them.
TEST(PageResponse, AFailedRenderPutsTheSessionDataBack) {
    auto session = std::make_shared<MemorySession>();
    session->values["inertia.flash_data"] = parse_json(R"({"status":"saved"})");
    session->values["inertia.errors"] = parse_json(R"({"default":{"email":["required"]}})");
    auto handle = handle_for(config::InertiaConfig(), make_request("GET", "/", kInertia), session);
    props::Props props;
    props.insert("broken", halvern::inertia::test::failing("down"));
    response::RenderResult result = halvern::testkit::run(response::render(handle.render("X", std::move(props))));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "down");
    inertia::InertiaState state = handle.take_state();
    EXPECT_EQ(json::write(state.pending.flash), R"({"status":"saved"})");
    EXPECT_EQ(json::write(state.pending.error_bags.to_json()), R"({"default":{"email":["required"]}})");
}

// The layer around a handler that answers `answer`, with a memory session.
struct LayerRun {
    // The session every request resolves to, so a test can seed values beforehand and inspect them
    // afterwards.
    std::shared_ptr<MemorySession> session = std::make_shared<MemorySession>();
    // Lets a test tell whether the layer answered before reaching the handler.
    int handler_calls = 0;
    // The error text of each failure handed to the responder, in order.
    std::vector<std::string> failures;

    // Wraps handler in an InertiaLayer with the given config and runs one request through it. The
    // inner function extracts the handle from the request the layer passes in, answering with the
    // extractor's error response if there is none. The failure responder records the error and
    // answers 500 with a fixed body.
    Response run(halvern::http::request::Request request, std::function<Response(const inertia::Inertia&)> handler,
                 config::InertiaConfig config = config::InertiaConfig()) {
        layer::InertiaLayer wrapping(std::make_shared<config::InertiaConfig>(std::move(config)),
                                  [this](const halvern::http::request::Request&) -> session::SessionAccessPtr { return session; });
        layer::Inner inner = [this, handler](halvern::http::request::Request inside) -> halvern::task::Task<Response> {
            ++handler_calls;
            auto handle = layer::extract(inside);
            if (!handle) co_return handle.error().into_response();
            co_return handler(*handle);
        };
        layer::FailureResponder on_failure = [this](response::PropError error) -> halvern::task::Task<Response> {
            failures.push_back(error.to_string());
            co_return Response(500, "failure page");
        };
        return halvern::testkit::run(layer::InertiaLayer::handle(std::move(wrapping), std::move(request), inner, on_failure));
    }
};

// A plain HTTP request for the layer tests; the target must parse, since the parsed Uri is
// dereferenced.
halvern::http::request::Request http_request(std::string method, std::string target, halvern::inertia::test::Headers headers = {}) {
    return halvern::http::request::Request(std::move(method), *halvern::http::uri::Uri::parse(target),
                                           halvern::inertia::test::header_map(headers));
}

// The handler's status and extra headers survive. The page's content type replaces text/plain, the
// stale content-length is dropped, and vary appears once.
TEST(InertiaLayer, ThePendingPageIsRenderedWithTheHandlersStatusAndHeaders) {
    LayerRun run;
    Response answer = run.run(http_request("POST", "/posts", kInertia), [](const inertia::Inertia& handle) {
        Response created = layer::into_response(handle.render("Post", one_prop()));
        created.set_status(201);
        created.headers().append("set-cookie", "a=1");
        created.headers().append("content-type", "text/plain");
        created.headers().append("content-length", "3");
        handle.clear_history();
        return created;
    });
    EXPECT_EQ(answer.status(), 201);
    EXPECT_EQ(answer.headers().get("set-cookie"), std::optional<std::string_view>("a=1"));
    EXPECT_EQ(answer.headers().get_all("content-type"), std::vector<std::string_view>{"application/json"});
    EXPECT_FALSE(answer.headers().contains("content-length"));
    EXPECT_EQ(answer.headers().get_all("vary"), std::vector<std::string_view>{"X-Inertia"});
    // The flag set while the handler ran reaches this page, and so nothing is left to store.
    EXPECT_EQ(answer.body(), R"({"component":"Post","props":{"errors":{},"a":1},"url":"/posts","version":"","sharedProps":["errors"],"clearHistory":true})");
    EXPECT_TRUE(run.session->values.empty());
}

// A stale version on an Inertia GET gets a 409 with the full URL to reload, built from the host
// header, and the current version. The handler never runs and the session's flash is left in
// place.
TEST(InertiaLayer, AStaleVersionIsAnsweredBeforeTheHandlerAndTouchesNoSession) {
    LayerRun run;
    run.session->values["inertia.flash_data"] = parse_json(R"({"a":1})");
    Response answer = run.run(http_request("GET", "/nope", {{"x-inertia", "true"}, {"x-inertia-version", "stale"}, {"host", "127.0.0.1:8000"}}),
                              [](const inertia::Inertia&) { return Response(); }, config::InertiaConfig().version("v1"));
    EXPECT_EQ(answer.status(), 409);
    EXPECT_EQ(answer.headers().get("x-inertia-location"), std::optional<std::string_view>("http://127.0.0.1:8000/nope"));
    EXPECT_EQ(answer.headers().get("x-inertia-version"), std::optional<std::string_view>("v1"));
    EXPECT_EQ(run.handler_calls, 0);
    EXPECT_EQ(run.session->values.size(), 1u);
}

// A redirect whose location has a fragment becomes a 409 with x-inertia-redirect. The errors read
// from the session are consumed, leaving it empty.
TEST(InertiaLayer, AnswersWithoutAPageStillGetTheCommitAndTheRules) {
    LayerRun run;
    run.session->values["inertia.errors"] = parse_json(R"({"default":{"x":["y"]}})");
    Response answer = run.run(http_request("PUT", "/posts/1", kInertia), [](const inertia::Inertia&) {
        Response redirect(302);
        redirect.headers().set("location", "/posts#saved");
        return redirect;
    });
    EXPECT_EQ(answer.status(), 409);
    EXPECT_EQ(answer.headers().get("x-inertia-redirect"), std::optional<std::string_view>("/posts#saved"));
    EXPECT_TRUE(run.session->values.empty());
}

// The responder receives the prop's error and its answer is used. The clear-history flag set
// before the failed render is stored in the session for the next page.
TEST(InertiaLayer, AFailedPageGoesToTheFailureResponderAndItsFailureToThePlain500) {
    halvern::trace::fakes::Capture capture;
    LayerRun run;
    Response answer = run.run(http_request("GET", "/", kInertia), [](const inertia::Inertia& handle) {
        props::Props props;
        props.insert("broken", halvern::inertia::test::failing("down"));
        handle.clear_history();
        return layer::into_response(handle.render("X", std::move(props)));
    });
    EXPECT_EQ(answer.status(), 500);
    EXPECT_EQ(answer.body(), "failure page");
    EXPECT_EQ(run.failures, std::vector<std::string>{"down"});
    EXPECT_EQ(json::write(run.session->values.at("inertia.clear_history")), "true");

    // A responder whose own page fails too.
    LayerRun twice;
    // No session accessor here, and the responder reuses the handle captured by the inner function
    // to render a page that fails again.
    layer::InertiaLayer wrapping(std::make_shared<config::InertiaConfig>(), nullptr);
    std::optional<inertia::Inertia> seen;
    layer::Inner inner = [&](halvern::http::request::Request inside) -> halvern::task::Task<Response> {
        seen = *layer::extract(inside);
        props::Props props;
        props.insert("broken", halvern::inertia::test::failing("first"));
        co_return layer::into_response(seen->render("X", std::move(props)));
    };
    layer::FailureResponder on_failure = [&](response::PropError) -> halvern::task::Task<Response> {
        props::Props props;
        props.insert("broken", halvern::inertia::test::failing("second"));
        co_return layer::into_response(seen->render("Error", std::move(props)));
    };
    // When the responder's own page also fails, the layer answers a plain-text 500 and logs the
    // second error once on inertia::layer.
    Response plain = halvern::testkit::run(layer::InertiaLayer::handle(wrapping, http_request("GET", "/"), inner, on_failure));
    EXPECT_EQ(plain.status(), 500);
    EXPECT_EQ(plain.body(), "Internal Server Error");
    EXPECT_EQ(plain.headers().get("content-type"), std::optional<std::string_view>("text/plain; charset=utf-8"));
    auto events = capture.events("inertia::layer");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message(), "failed to resolve the Inertia props of a failure's response");
    EXPECT_EQ(*halvern::trace::text_of(events[0].field("error")), "second");
}

TEST(InertiaLayer, ARootTemplateThatFailsGivesTheSessionDataBackBeforeTheCommit) {
    LayerRun run;
    run.session->values["inertia.flash_data"] = parse_json(R"({"status":"saved"})");
    run.session->values["inertia.errors"] = parse_json(R"({"default":{"email":["required"]}})");
    // Puts the session data it was given back on the handle and renders an empty document. The
    // layer's commit then stores that data instead of consuming it, and the page's own flash is
    // not merged in.
    auto failing_document = [](const response::RootContext& context) {
        context.inertia->restore_session_data(*context.session_data, std::nullopt);
        return std::string();
    };
    Response answer = run.run(http_request("GET", "/"), [](const inertia::Inertia& handle) {
        return layer::into_response(handle.render("X", props::Props()).flash("only", "this page"));
    }, config::InertiaConfig().root_template(failing_document));
    EXPECT_EQ(answer.body(), "");
    EXPECT_EQ(json::write(run.session->values.at("inertia.flash_data")), R"({"status":"saved"})");
    EXPECT_EQ(json::write(run.session->values.at("inertia.errors")), R"({"default":{"email":["required"]}})");
}

TEST(InertiaLayer, TheExtractorRefusesARouteOutsideTheLayer) {
    halvern::trace::fakes::Capture capture;
    // A request that never passed through the layer has no handle: extract fails, its error
    // answers 500, and one error is logged on inertia::extract.
    auto handle = layer::extract(http_request("GET", "/"));
    ASSERT_FALSE(handle);
    Response answer = handle.error().into_response();
    EXPECT_EQ(answer.status(), 500);
    EXPECT_EQ(answer.body(), "Internal Server Error");
    auto events = capture.events("inertia::extract");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, halvern::trace::Level::error);
    EXPECT_EQ(events[0].message(), "the Inertia extractor requires an `InertiaLayer` on the router");
}

// Copies of a PendingRender share one page: the first take gets it and later takes get nothing.
// render_pending passes a response with no pending page through unchanged.
TEST(PendingRender, OnlyTheFirstTakeYieldsThePage) {
    auto handle = handle_for(config::InertiaConfig(), make_request("GET", "/"));
    layer::PendingRender marker(handle.render("X", props::Props()));
    layer::PendingRender copy = marker;
    EXPECT_TRUE(copy.take());
    EXPECT_FALSE(marker.take());
    Response plain(204);
    auto passed = halvern::testkit::run(layer::render_pending(plain));
    ASSERT_TRUE(passed);
    EXPECT_EQ(passed->status(), 204);
}

}  // namespace
