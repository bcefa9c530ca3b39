/*
 * Calls ErrorPageHandler's render and render_panic directly, without a pipeline. The tests check
 * how status, message, content type and the Handled record follow from the error and the Accept
 * header. They also cover debug details for server errors, merging of an error's headers and
 * response hooks, custom renderers, reporting through an ErrorHandler and messages reaching a
 * trace layer. The simple_page and status_title helpers are checked too. Two small string helpers
 * cut the title and the first bare span out of an HTML page for comparison.
 */
#include <halvern/error/status_title.hpp>
#include <halvern/errors/error_handler.hpp>
#include <halvern/errors/error_pages.hpp>
#include <halvern/errors/page/simple_page.hpp>
#include <halvern/errors/report.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/json/value.hpp>
#include <halvern/trace/layer.hpp>
#include <halvern/trace/subscriber.hpp>

#include <gtest/gtest.h>

#include "support/http/accepting.hpp"

#include <memory>
#include <string>
#include <vector>

namespace {

using halvern::error::Error;
using halvern::errors::ErrorPageHandler;
using halvern::errors::Handled;
using halvern::errors::PageSettings;
using halvern::http::request::Request;
using halvern::http::response::Response;
using halvern::testing_http::accepting;

// Returns the text between the first title tags, or an empty string if either tag is missing. The
// offset 7 is the length of "<title>". For "<title>404 Not Found</title>", open is 0 and close is
// 20, so the result is substr(7, 13), which is "404 Not Found".
std::string title_of(const std::string& html) {
    auto open = html.find("<title>");
    auto close = html.find("</title>");
    if (open == std::string::npos || close == std::string::npos) return {};
    return html.substr(open + 7, close - open - 7);
}

// The close tag is searched from `open`, so this returns the first bare `<span>` element's text. A
// span with attributes does not match. If `open` is npos, the search from npos also gives npos and
// the result is empty. The offset 6 is the length of "<span>".
std::string span_of(const std::string& html) {
    auto open = html.find("<span>");
    auto close = html.find("</span>", open);
    if (open == std::string::npos || close == std::string::npos) return {};
    return html.substr(open + 6, close - open - 6);
}

// One error, the status its pages must carry, and the texts its JSON and HTML pages must show.
struct PageCase {
    std::string name;
    Error error;
    std::uint16_t status;
    std::string json;   // the body a JSON client gets
    std::string title;  // the HTML page's title
    std::string text;   // the HTML page's text
};

// The JSON body shows the error's own message for every status-carrying error here, including 503.
// A plain error is a 500 whose message is hidden behind "Server Error". The HTML span shows the
// status title, except for 403, which shows the message. The context on the 413 does not change
// its message.
TEST(ErrorPages, ChooseTheirMessageByStatus) {
    const PageCase cases[] = {
        {"404 of its own", Error::with_status(404, "No such post."), 404, R"({"message":"No such post."})",
         "404 Not Found", "Not Found"},
        {"bare 404", Error::from_status(404), 404, R"({"message":"Not Found"})", "404 Not Found", "Not Found"},
        {"403 shows its message", Error::with_status(403, "This action is unauthorized."), 403,
         R"({"message":"This action is unauthorized."})", "403 Forbidden", "This action is unauthorized."},
        {"plain server error", Error::msg("the disk is full"), 500, R"({"message":"Server Error"})",
         "500 Server Error", "Server Error"},
        {"503 made for its status", Error::with_status(503, "Back soon."), 503, R"({"message":"Back soon."})",
         "503 Service Unavailable", "Service Unavailable"},
        {"413", Error::with_status(413, "The POST data is too large.").context("the body is too long"), 413,
         R"({"message":"The POST data is too large."})", "413 Content Too Large", "Content Too Large"},
    };
    // No settings, no reporter, production mode.
    ErrorPageHandler handler({}, nullptr, false);
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        Response json = handler.render(c.error, accepting("application/json"));
        EXPECT_EQ(json.status(), c.status);
        EXPECT_EQ(json.headers().get("content-type"), "application/json");
        EXPECT_EQ(json.body(), c.json);

        Response html = handler.render(c.error, accepting("text/html"));
        EXPECT_EQ(html.status(), c.status);
        EXPECT_EQ(html.headers().get("content-type"), "text/html; charset=utf-8");
        EXPECT_EQ(title_of(html.body()), c.title);
        EXPECT_EQ(span_of(html.body()), c.text);
        const Handled* handled = html.extensions().get<Handled>();
        ASSERT_NE(handled, nullptr);
        // The Handled record keeps the error as given, with its context and message unchanged.
        EXPECT_EQ(handled->error.to_string(), c.error.to_string());
    }
}

// The third constructor argument, true, turns on debug mode.
TEST(ErrorPages, DebugModeDetailsServerErrorsOnly) {
    ErrorPageHandler handler({}, nullptr, true);
    Error error = Error::msg("the disk is full").context("saving the post");
    Response json = handler.render(error, accepting("application/json"));
    auto parsed = halvern::json::parse(json.body());
    ASSERT_TRUE(parsed);
    const auto& object = *parsed->if_object();
    std::vector<std::string> keys;
    for (const auto& member : object) keys.push_back(member.key);
    // In debug mode the JSON keys come in exactly this order, with the message first.
    EXPECT_EQ(keys, (std::vector<std::string>{"message", "error", "file", "line", "causes"}));
    // The message is the whole chain, context first. The causes list holds only what lies under
    // the outer context.
    EXPECT_EQ(json.body().find(R"({"message":"saving the post: the disk is full","error":")"), 0u) << json.body();
    EXPECT_NE(json.body().find(R"("causes":["the disk is full"])"), std::string::npos) << json.body();

    Response html = handler.render(error, accepting("text/html"));
    EXPECT_NE(html.body().find("class=\"halvern-error debug"), std::string::npos);

    // A client error gets the production page in debug mode too.
    Response missing = handler.render(Error::from_status(404), accepting("application/json"));
    // A 404 with no message of its own gets the bare status title.
    EXPECT_EQ(missing.body(), R"({"message":"Not Found"})");
}

// A response hook added to the settings must see the finished page and may add to it.
TEST(ErrorPages, AddTheErrorsHeadersWhereThePageHasNone) {
    PageSettings settings;
    settings.response_hooks.push_back([](Response page, const Error&, const Request&) {
        page.set_header("x-hooked", "yes");
        return page;
    });
    ErrorPageHandler handler(std::move(settings), nullptr, false);
    // The error brings its own retry-after and a content-type that clashes with the HTML page.
    Error error = Error::with_status(429, "Too Many Attempts.").with_header("retry-after", "60").with_header(
        "content-type", "text/plain");
    Response page = handler.render(error, accepting("text/html"));
    EXPECT_EQ(page.headers().get("retry-after"), "60");
    // retry-after is added because the page has none. The page's own HTML type wins, leaving a
    // single content-type value.
    EXPECT_EQ(page.headers().get_all("content-type"), std::vector<std::string_view>{"text/html; charset=utf-8"});
    EXPECT_EQ(page.headers().get("x-hooked"), "yes");
}

// Renderers are asked first and may decline with nullopt.
TEST(ErrorPages, RenderersGoFirstAndTheirErrorsGetPagesOfTheirOwn) {
    PageSettings settings;
    settings.renderers.push_back([](const Error& error, const Request&, std::uint16_t status)
                                     -> std::optional<Response> {
        if (status == 410) return Response::text(410, "gone for good");
        // A renderer's answer that itself carries an error is not sent as is. The handler renders
        // that 404 as a page of its own, while the Handled record keeps the 402 it started from.
        if (status == 402) return halvern::http::response::into_response(Error::from_status(404));
        (void)error;
        return std::nullopt;
    });
    ErrorPageHandler handler(std::move(settings), nullptr, false);
    EXPECT_EQ(handler.render(Error::from_status(410), accepting("text/html")).body(), "gone for good");
    Response nested = handler.render(Error::from_status(402), accepting("application/json"));
    EXPECT_EQ(nested.status(), 404);
    EXPECT_EQ(nested.body(), R"({"message":"Not Found"})");
    EXPECT_EQ(nested.extensions().get<Handled>()->error.status(), 402);
    // A status the renderer declines falls through to the default page.
    EXPECT_EQ(handler.render(Error::from_status(404), accepting("text/html")).status(), 404);
}

// A plain error is treated as a 500 and passed once to the reporter's callbacks. The Handled
// record marks it as reported.
TEST(ErrorPages, StatusesComeFromTheReporterAndServerErrorsAreReported) {
    auto reporter = std::make_shared<halvern::errors::ErrorHandler>();
    auto seen = std::make_shared<int>(0);
    reporter->add_reporter([seen](const Error&) { ++*seen; });
    ErrorPageHandler handler({}, reporter, false);
    Response page = handler.render(Error::msg("broken"), accepting("application/json"));
    EXPECT_EQ(page.status(), 500);
    EXPECT_TRUE(page.extensions().get<Handled>()->reported);
    EXPECT_EQ(*seen, 1);
    // A default Request has no Accept header. The 404 is not reported, and the count stays at one.
    EXPECT_FALSE(handler.render(Error::from_status(404), Request()).extensions().get<Handled>()->reported);
    EXPECT_EQ(*seen, 1);
}

// The messages a console channel shows: it skips the reports marked as printed elsewhere.
class ConsoleMessages final : public halvern::trace::Layer {
public:
    // Holds a reference, so `shown` must outlive this layer.
    explicit ConsoleMessages(std::vector<std::string>& shown) : shown_(shown) {}
    bool enabled(const halvern::trace::Metadata&) const override { return true; }
    void on_event(const halvern::trace::Event& event, const std::vector<halvern::trace::SpanView>&) override {
        // Events emitted while report's marker is set are left out, as a console channel would.
        if (halvern::errors::report::marker_set()) return;
        for (const halvern::trace::Field& field : event.fields) {
            if (field.name == "message") shown_.push_back(*halvern::trace::text_of(field.value));
        }
    }

private:
    std::vector<std::string>& shown_;
};

// Messages of server errors from both render and render_panic reach the layer, in that order. The
// 404 adds nothing.
TEST(ErrorPages, ServerErrorsOfPagesReachTheConsole) {
    std::vector<std::string> shown;
    std::vector<std::unique_ptr<halvern::trace::Layer>> layers;
    layers.push_back(std::make_unique<ConsoleMessages>(shown));
    // ScopedDefault makes this subscriber the default while `scope` lives. It is declared after
    // `shown`, so it is destroyed first and the layer's reference stays valid.
    halvern::trace::fakes::ScopedDefault scope(std::make_unique<halvern::trace::Subscriber>(std::move(layers)));
    ErrorPageHandler handler({}, std::make_shared<halvern::errors::ErrorHandler>(), false);
    EXPECT_EQ(handler.render(Error::msg("the view broke"), accepting("text/html")).status(), 500);
    EXPECT_EQ(handler.render_panic(Error::msg("the renderer broke"), accepting("text/html")).status(), 500);
    EXPECT_EQ(handler.render(Error::from_status(404), accepting("text/html")).status(), 404);
    EXPECT_EQ(shown, (std::vector<std::string>{"the view broke", "the renderer broke"}));
}

// In production, the panic fallback is the generic 500 page in either format.
TEST(ErrorPages, ThePanicFallbackIsPlain) {
    const Error panicked = Error::msg("the renderer broke");
    ErrorPageHandler production({}, nullptr, false);
    EXPECT_EQ(production.render_panic(panicked, accepting("application/json")).body(), R"({"message":"Server Error"})");
    Response html = production.render_panic(panicked, accepting("text/html"));
    EXPECT_EQ(title_of(html.body()), "500 Server Error");
    ErrorPageHandler debug({}, nullptr, true);
    // In debug mode the fallback is JSON with the panic's message even though the client asked for
    // HTML. The content type says so, and the Handled record is still attached.
    Response detailed = debug.render_panic(panicked, accepting("text/html"));
    EXPECT_EQ(detailed.body(), R"({"message":"the renderer broke"})");
    EXPECT_EQ(detailed.headers().get("content-type"), "application/json");
    EXPECT_NE(detailed.extensions().get<Handled>(), nullptr);
}

// The page is one line with no newline. Its title comes from the status, and the message is
// HTML-escaped. The page begins with the doctype and carries its style inline.
TEST(SimplePage, IsOneEscapedLine) {
    std::string page = halvern::errors::page::simple_page(403, "Tom & <Jerry>");
    EXPECT_EQ(page.find('\n'), std::string::npos);
    EXPECT_EQ(title_of(page), "403 Forbidden");
    EXPECT_NE(page.find("<strong>403</strong><span>Tom &amp; &lt;Jerry&gt;</span>"), std::string::npos);
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"));
    EXPECT_NE(page.find("<style>body{margin:0}.halvern-error{position:fixed;inset:0;"), std::string::npos);
}

// Statuses listed in the table get their titles. Unlisted ones, such as 299 and 999, get "Error".
TEST(StatusTitle, FollowsTheTable) {
    const std::pair<std::uint16_t, std::string_view> cases[] = {
        {404, "Not Found"}, {413, "Content Too Large"}, {419, "Page Expired"}, {422, "Unprocessable Content"},
        {500, "Server Error"}, {503, "Service Unavailable"}, {429, "Too Many Requests"}, {299, "Error"},
        {999, "Error"},
    };
    for (const auto& [status, title] : cases) {
        SCOPED_TRACE(status);
        EXPECT_EQ(halvern::error::status_title(status), title);
    }
}

}  // namespace
