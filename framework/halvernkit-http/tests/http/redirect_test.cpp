/*
 * Checks the response builders: Redirect with its location, flashed values, header overrides,
 * error cases and the referer-based back, then Json and Html. Unwritable has a JSON conversion
 * that always fails. It is used to make a flashed value drop out and to make Json answer 500.
 * Redirect::back reads the request scope, so that test runs it inside an App context built with a
 * root URL and a referer.
 */
#include <halvern/context/context.hpp>
#include <halvern/context/request_scope.hpp>
#include <halvern/http/html.hpp>
#include <halvern/http/json.hpp>
#include <halvern/http/redirect.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/trace/capture.hpp>

#include <gtest/gtest.h>

#include <map>

namespace {

using halvern::http::flash::Flash;
using halvern::http::redirect::Redirect;
using halvern::http::response::Response;

// A value the JSON writer refuses.
struct Unwritable {};

}  // namespace

// Returning an error here is the serialization failure that both the flash test and the Json test
// rely on.
template <>
struct halvern::json::Convert<Unwritable> {
    static Expected<Value> to_json(const Unwritable&) { return std::unexpected(Error::custom("no JSON form")); }
};

namespace {

TEST(Redirect, AnswersWithLocationAndItsFlashedValues) {
    Response plain = Redirect::to("/studio").into_response();
    EXPECT_EQ(plain.status(), 302);
    EXPECT_EQ(plain.headers().get("location"), "/studio");
    EXPECT_EQ(plain.body(), "");
    // Without any call to with(), no Flash extension is attached at all.
    EXPECT_EQ(plain.extensions().get<Flash>(), nullptr);

    // Capture collects trace events, so the single failure logged for the broken value can be
    // counted.
    halvern::trace::fakes::Capture capture;
    Response flashed = Redirect::to("/studio/posts")
                           .with("status", std::string("Post created."))
                           .with("broken", Unwritable{})
                           .with("status", std::string("Changes saved."))
                           .with_header("location", "/elsewhere")
                           .into_response();
    // with_header replaces the location set by to(), so only one location line remains.
    EXPECT_EQ(flashed.headers().get_all("location"), std::vector<std::string_view>{"/elsewhere"});
    const Flash* flash = flashed.extensions().get<Flash>();
    ASSERT_NE(flash, nullptr);
    // There are two entries because both status values stay, in the order given, while the
    // unserializable broken entry is dropped.
    ASSERT_EQ(flash->entries().size(), 2u);
    EXPECT_EQ(flash->entries()[0].key, "status");
    EXPECT_EQ(*flash->entries()[1].value.if_string(), "Changes saved.");
    const auto events = capture.events("halvern::http::flash");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message(), "failed to serialize data flashed with a response");
}

TEST(Redirect, AnInvalidTargetIsAServerError) {
    // A newline can't go in a header value, so the redirect becomes a 500 that carries the error
    // as an extension.
    Response refused = Redirect::to("/a\nb").into_response();
    EXPECT_EQ(refused.status(), 500);
    const auto* error = refused.extensions().get<halvern::error::Error>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->to_string(), "can't redirect to `/a\nb`: it isn't a valid header value");
    // A Redirect built from an error answers with that error's status and drops anything flashed.
    Response failed = Redirect(halvern::error::Error::from_status(404)).with("k", 1).into_response();
    EXPECT_EQ(failed.status(), 404);
    EXPECT_EQ(failed.extensions().get<Flash>(), nullptr);
}

TEST(Redirect, GoesBackOnlyToPagesOfItsOwnOrigin) {
    struct Case {
        std::optional<std::string> referer;
        std::string location;
    };
    // Only a referer with the same scheme and host is followed. A host with extra labels, an
    // origin appearing only in the path, or plain http all fall back to the root URL with a
    // trailing slash, as does a missing referer. A same-origin referer is used as given, with no
    // slash added.
    const Case cases[] = {
        {"https://site.test/posts?page=2", "https://site.test/posts?page=2"},
        {"https://site.test", "https://site.test"},
        {"https://site.test.evil.test/x", "https://site.test/"},
        {"https://evil.test/https://site.test/", "https://site.test/"},
        {"http://site.test/posts", "https://site.test/"},
        {std::nullopt, "https://site.test/"},
    };
    halvern::testkit::App app;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.referer.value_or("none"));
        halvern::context::RequestScope::Fields fields;
        fields.root_url = "https://site.test";
        fields.referer = c.referer;
        auto context = app.context(std::move(fields));
        // sync_scope runs the lambda with the scope active, which is where back() reads the
        // referer and the root URL.
        Response response = context.sync_scope([] { return Redirect::back().into_response(); });
        EXPECT_EQ(response.headers().get("location"), c.location);
    }
}

TEST(Json, AnswersCompactJsonOrAServerError) {
    std::map<std::string, bool> payload{{"ok", true}};
    Response response = halvern::http::json::Json(payload).into_response();
    EXPECT_EQ(response.status(), 200);
    EXPECT_EQ(response.headers().get("content-type"), "application/json");
    EXPECT_EQ(response.body(), R"({"ok":true})");
    // An empty vector writes as [], and the output carries no spaces.
    EXPECT_EQ(halvern::http::json::Json(std::vector<int>{}).into_response().body(), "[]");
    Response failed = halvern::http::json::Json(Unwritable{}).into_response();
    EXPECT_EQ(failed.status(), 500);
    // On failure the body stays empty and the error rides along as an extension.
    EXPECT_EQ(failed.body(), "");
    ASSERT_NE(failed.extensions().get<halvern::error::Error>(), nullptr);
}

TEST(Html, HoldsItsTextUnescaped) {
    // The markup comes back exactly as it was given, with no escaping.
    EXPECT_EQ(halvern::http::html::Html::from_str("<b>bold</b>").as_str(), "<b>bold</b>");
    EXPECT_EQ(halvern::http::html::Html::from_string("<i>x</i>").as_str(), "<i>x</i>");
}

}  // namespace
