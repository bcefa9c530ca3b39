/*
 * Tests the view layer: how view data is checked and turned into an object before rendering, how
 * the first serialization failure is reported, how named HTML fragments are ordered, how flashed
 * form-error bags join the shared data, and the live-reload boot id, script and event stream. A
 * fake engine writes each part of the render request as pipe-separated text, so every assertion
 * reads exactly what the engine was handed. The App fixture makes a temporary base directory
 * holding one view file, registers the echo engine for "html" and a shared "errors" value, and
 * renders each view inside the test app's synchronous call.
 */
#include <halvern/config/config.hpp>
#include <halvern/context/context.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/testkit/temp_dir.hpp>
#include <halvern/view/config.hpp>
#include <halvern/view/reload.hpp>
#include <halvern/view/view.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace view = halvern::view;
using JsonValue = halvern::json::Value;

// Writes what it was given, so a test sees the render request.
struct EchoEngine final : view::engine::ViewEngine {
    halvern::Result<halvern::http::html::Html> render(const view::engine::RenderRequest& request) const override {
        // Output is name|file name|data|request data, then one |name=html per fragment, for
        // example "page|page.html|{"a":1}|{}".
        std::string out = std::string(request.name) + "|" + request.file.path.filename().string() + "|";
        halvern::json::write_to(out, JsonValue(request.data));
        out += "|";
        halvern::json::write_to(out, JsonValue(request.request_data));
        // Fragments are appended in the order the request holds them, which is what the
        // fragment-ordering test checks.
        for (const auto& [name, html] : request.html) out += "|" + name + "=" + html.as_str();
        return halvern::http::html::Html::from_string(std::move(out));
    }
};

struct App {
    halvern::testkit::TempDir dir{"views"};
    halvern::testkit::App app;

    App() {
        std::filesystem::create_directories(dir.path() / "resources" / "views");
        std::ofstream(dir.path() / "resources" / "views" / "page.html") << "page";
        auto config = std::make_shared<halvern::config::Config>();
        config->app.base_path = dir.path();
        view::config::Views views(dir.path());
        views.engine("html", std::make_shared<EchoEngine>());
        view::config::share_value(views, "errors", halvern::json::Object{});
        // register_views consumes the Views, and the resulting set is shared and placed into the
        // test app below.
        auto registered = std::make_shared<view::config::Views>(view::config::register_views(std::move(views), *config));
        app = halvern::testkit::App(*config);
        app.insert(registered);
    }

    halvern::Result<halvern::http::html::Html> render(view::View built) const {
        // The lambda captures `built` by reference, which is valid because sync runs it before
        // returning.
        return app.sync([&] { return std::move(built).render(); });
    }
};

TEST(ViewData, ConversionTable) {
    struct Case {
        const char* name;
        view::View built;
        std::string outcome;
    };
    App app;
    const std::string here = "view_test.cpp";
    std::vector<Case> cases;
    // Data that is neither a struct nor a map fails, quoting the value in backticks; a string
    // keeps its JSON quotes.
    cases.push_back({"number", view::View::make("page", 42), "a view's data must be a struct or a map, not `42`"});
    cases.push_back({"string", view::View::make("page", std::string("hi")), "a view's data must be a struct or a map, not `\"hi\"`"});
    // Null data renders as an empty object rather than failing.
    cases.push_back({"null", view::View::make("page", JsonValue()), "page|page.html|{}|{}"});
    cases.push_back({"object", view::View::make("page", *halvern::json::parse(R"({"a":1})")), "page|page.html|{\"a\":1}|{}"});
    // Setting "a" again replaces its value but keeps its first position, giving {"a":3,"b":2}.
    cases.push_back({"data", view::View::make("page", view::ViewData::make().with("a", 1).with("b", 2).with("a", 3)),
                     "page|page.html|{\"a\":3,\"b\":2}|{}"});
    // The empty outcome is unused, because this case is checked by its own branch below.
    cases.push_back({"missing", view::View::make("nope"), ""});
    for (Case& c : cases) {
        auto rendered = app.render(std::move(c.built));
        if (std::string_view(c.name) == "missing") {
            ASSERT_FALSE(rendered);
            EXPECT_TRUE(rendered.error().to_string().starts_with("the view `nope` doesn't exist: there's no "));
            EXPECT_NE(rendered.error().find_cause<view::finder::ViewError>(), nullptr);
            // The error's source location ends in this test file, not in the view library.
            EXPECT_TRUE(std::string_view(rendered.error().location()->file_name()).ends_with(here));
        } else if (rendered) {
            EXPECT_EQ(rendered->as_str(), c.outcome) << c.name;
        } else {
            EXPECT_EQ(rendered.error().to_string(), c.outcome) << c.name;
        }
    }
}

TEST(ViewData, TheFirstFailureWinsAndKeepsItsWords) {
    view::ViewData data;
    // Two failed entries precede a good one; only the first, "bad", is reported, with its message
    // "no" kept word for word after the prefix.
    data.insert_serialized("bad", std::unexpected(halvern::json::Error::custom("no")));
    data.insert_serialized("worse", std::unexpected(halvern::json::Error::custom("never")));
    data.insert_serialized("good", JsonValue(1));
    App app;
    auto rendered = app.render(view::View::make("page", std::move(data)));
    ASSERT_FALSE(rendered);
    EXPECT_EQ(rendered.error().to_string(), "the view data `bad` can't be serialized: no");
    // An error that already carries the prefix passes through unchanged rather than being prefixed
    // again.
    auto from_failure = view::View::from_serialized(
        "page", std::unexpected(halvern::json::Error::custom("the view data `x` can't be serialized: y")), {});
    EXPECT_EQ(app.render(std::move(from_failure)).error().to_string(), "the view data `x` can't be serialized: y");
}

TEST(ViewHtml, ANameAddedAgainMovesLastWithItsNewValue) {
    App app;
    // Adding "inertia" a second time moves it after "head" with the value "2".
    auto built = view::View::make("page")
                     .with_html("inertia", halvern::http::html::Html::from_str("1"))
                     .with_html("head", halvern::http::html::Html::from_str("h"))
                     .with_html("inertia", halvern::http::html::Html::from_str("2"));
    EXPECT_EQ(app.render(std::move(built))->as_str(), "page|page.html|{}|{}|head=h|inertia=2");
}

TEST(FormErrorData, FlashedBagsTable) {
    auto bags = *halvern::json::parse(R"({"default":{"email":["m"]},"login":{"x":["y"]}})");
    auto no_default = *halvern::json::parse(R"({"login":{"x":["y"]}})");
    struct Case {
        const char* shared;
        std::optional<JsonValue> flashed;
        const char* expected;
    };
    // Rows: the default bag fills a missing "errors"; an existing "errors" is kept while
    // "form_errors" is still added; an existing "form_errors" blocks both; without a default bag
    // "errors" stays as shared; no flash leaves the data unchanged.
    const Case cases[] = {
        {R"({})", bags, R"({"errors":{"email":["m"]},"form_errors":{"default":{"email":["m"]},"login":{"x":["y"]}}})"},
        {R"({"errors":1})", bags, R"({"errors":1,"form_errors":{"default":{"email":["m"]},"login":{"x":["y"]}}})"},
        {R"({"form_errors":1})", bags, R"({"form_errors":1})"},
        {R"({"errors":{}})", no_default, R"({"errors":{},"form_errors":{"login":{"x":["y"]}}})"},
        {R"({})", std::nullopt, R"({})"},
    };
    for (const Case& c : cases) {
        view::ViewData shared;
        shared.map() = halvern::json::parse(c.shared)->as_object();
        auto data = view::form_error_data(shared, c.flashed);
        std::string text;
        halvern::json::write_to(text, JsonValue(*data));
        EXPECT_EQ(text, c.expected) << c.shared;
    }
}

TEST(Reload, BootValueScriptAndEvent) {
    // The boot id is 16 lowercase hex characters, and each call returns the same string object.
    const std::string& boot = view::reload::boot_id();
    EXPECT_EQ(boot.size(), 16u);
    EXPECT_EQ(boot.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(&view::reload::boot_id(), &boot);
    // Only the path's length is checked here.
    EXPECT_EQ(view::reload::kPath.size(), 16u);

    // A quote in the nonce is HTML-escaped as &quot;, and an empty nonce leaves out the attribute
    // entirely.
    std::string script = view::reload::script(std::string("a\"b"));
    EXPECT_TRUE(script.starts_with("<script type=\"module\" nonce=\"a&quot;b\">\nif (!window.__halvernReload) {\n"
                                   "    window.__halvernReload = true;\n    let boot = \"" + boot + "\";\n"));
    EXPECT_TRUE(script.ends_with("    connect();\n}\n</script>"));
    EXPECT_NE(script.find("        const source = new EventSource(\"/_halvern/reload\");\n"), std::string::npos);
    // The page reloads only if no listener cancels the restart event.
    EXPECT_NE(script.find("            if (document.dispatchEvent(new Event(\"halvern:restarted\", { cancelable: true }))) location.reload();\n"),
              std::string::npos);
    EXPECT_TRUE(view::reload::script(std::string()).starts_with("<script type=\"module\">\n"));
    // The boot event is in server-sent-event form: an event line, a data line holding the boot id,
    // then a blank line.
    EXPECT_EQ(view::reload::event_text(view::reload::boot_event()), "event: boot\ndata: " + boot + "\n\n");
}

}  // namespace

#include <halvern/foundation/shutdown.hpp>
#include <halvern/http/streamed_body.hpp>
#include <halvern/testkit/run.hpp>

namespace {

TEST(ReloadStream, SendsTheBootEventKeepsAliveAndEndsWhenTheApplicationStops) {
    halvern::foundation::shutdown::Tracker tracker;
    // The 1 ms interval makes the keep-alive comment the very next chunk after the boot event.
    auto response = halvern::view::reload::events_response(tracker.signal(), std::chrono::milliseconds(1));
    EXPECT_EQ(response.status(), 200u);
    EXPECT_EQ(response.headers().get("content-type"), "text/event-stream");
    EXPECT_EQ(response.headers().get("cache-control"), "no-cache");
    // The stream is taken out of the response extensions, and each read awaits its next chunk.
    auto streamed = response.extensions().remove<halvern::http::response::StreamedBody>();
    ASSERT_TRUE(streamed);
    auto read = [&] { return std::string(*halvern::testkit::run(streamed->stream->read())); };
    EXPECT_EQ(read(), "event: boot\ndata: " + halvern::view::reload::boot_id() + "\n\n");
    EXPECT_EQ(read(), ": keep-alive\n\n");
    // Once shutdown reaches the stopping stage, the next read returns empty text, ending the
    // stream.
    tracker.set_stage(halvern::foundation::shutdown::Stage::stopping);
    EXPECT_EQ(read(), "");
}

}  // namespace
