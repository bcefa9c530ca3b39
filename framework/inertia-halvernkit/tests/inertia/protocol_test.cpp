/*
 * Tests the Inertia protocol helpers with table-driven cases. They cover which statuses count as
 * redirects and when 302 becomes 303, how Vary gets X-Inertia, and the version check that answers
 * stale Inertia GETs with 409. They also cover how finish_answer rewrites a handler's answer and
 * what location answers. header_or reports a missing header as "(none)", so absent and present
 * headers compare the same way.
 */
#include <halvern/inertia/config.hpp>
#include <halvern/inertia/protocol.hpp>
#include <halvern/trace/capture.hpp>

#include "support/requests.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace halvern::inertia::protocol;
using halvern::inertia::config::InertiaConfig;
using halvern::inertia::test::make_request;
using halvern::http::response::Response;

std::string header_or(const Response& answer, std::string_view name, std::string_view fallback = "(none)") {
    return std::string(answer.headers().get(name).value_or(fallback));
}

TEST(Protocol, RedirectStatusesAndSeeOther) {
    // 201 counts as a redirect here, while 304, 305 and 306 do not.
    for (std::uint16_t status : {201, 301, 302, 303, 307, 308}) EXPECT_TRUE(is_redirect_status(status)) << status;
    for (std::uint16_t status : {200, 304, 305, 306, 409}) EXPECT_FALSE(is_redirect_status(status)) << status;
    struct Case {
        const char* method;
        std::uint16_t status;
        std::uint16_t expected;
    };
    // Only 302 on PUT, PATCH, DELETE or QUERY becomes 303. The method match is case-sensitive, so
    // "put" keeps 302, and 301 is never changed.
    const Case cases[] = {{"PUT", 302, 303}, {"PATCH", 302, 303}, {"DELETE", 302, 303}, {"QUERY", 302, 303},
                          {"POST", 302, 302}, {"put", 302, 302}, {"PUT", 301, 301}, {"GET", 302, 302}};
    for (const Case& c : cases) {
        std::uint16_t status = c.status;
        see_other(make_request(c.method, "/"), status);
        EXPECT_EQ(status, c.expected) << c.method << " " << c.status;
    }
}

TEST(Protocol, VaryIsAddedOnceWhateverTheCase) {
    struct Case {
        std::vector<const char*> before;
        std::vector<std::string> after;
    };
    // X-Inertia is appended as its own value unless some vary value already lists it in any case,
    // inside a comma list or padded with spaces.
    const Case cases[] = {
        {{}, {"X-Inertia"}},
        {{"Accept-Encoding"}, {"Accept-Encoding", "X-Inertia"}},
        {{"Accept-Encoding, x-inertia"}, {"Accept-Encoding, x-inertia"}},
        {{"Cookie", " X-INERTIA "}, {"Cookie", " X-INERTIA "}},
    };
    for (const Case& c : cases) {
        halvern::http::headers::HeaderMap headers;
        for (const char* value : c.before) headers.append("vary", value);
        add_vary(headers);
        std::vector<std::string> values;
        for (std::string_view value : headers.get_all("vary")) values.emplace_back(value);
        EXPECT_EQ(values, c.after);
    }
}

TEST(Protocol, VersionCheckOnlyStopsStaleInertiaGets) {
    auto config = InertiaConfig().version("v2");
    struct Case {
        const char* method;
        halvern::inertia::test::Headers headers;
        bool conflict;
    };
    // Only a GET carrying x-inertia whose version differs from the configured one conflicts. A
    // missing version header counts as different, and POST, HEAD and plain browser GETs pass.
    const Case cases[] = {
        {"GET", {{"x-inertia", "true"}, {"x-inertia-version", "v2"}}, false},
        {"GET", {{"x-inertia", "true"}, {"x-inertia-version", "v1"}}, true},
        {"GET", {{"x-inertia", "true"}}, true},
        {"POST", {{"x-inertia", "true"}, {"x-inertia-version", "v1"}}, false},
        {"HEAD", {{"x-inertia", "true"}, {"x-inertia-version", "v1"}}, false},
        {"GET", {{"x-inertia-version", "v1"}}, false},
    };
    for (const Case& c : cases) {
        auto request = make_request(c.method, "/posts?page=2", c.headers);
        EXPECT_EQ(check_version(request, config).has_value(), c.conflict) << c.method;
    }
    // Without a header only the empty version passes.
    EXPECT_FALSE(check_version(make_request("GET", "/", {{"x-inertia", "true"}}), InertiaConfig()));

    auto stale = make_request("GET", "/posts?page=2", {{"x-inertia", "true"}, {"x-inertia-version", "v1"}, {"host", "site.test"}});
    std::optional<Response> answer = check_version(stale, config);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status(), 409);
    EXPECT_EQ(answer->body(), "");
    // The location is rebuilt as an absolute URL from the Host header and the full path with its
    // query.
    EXPECT_EQ(header_or(*answer, "x-inertia-location"), "http://site.test/posts?page=2");
    EXPECT_EQ(header_or(*answer, "x-inertia-version"), "v2");
    EXPECT_EQ(header_or(*answer, "vary"), "X-Inertia");

    int calls = 0;
    // The version callback is called once per check, and a value that can't be a header is left
    // out while the 409 still goes out.
    auto counted = InertiaConfig().version_with([&] {
        ++calls;
        return std::string("bad\nversion");
    });
    std::optional<Response> unsendable = check_version(stale, counted);
    ASSERT_TRUE(unsendable);
    EXPECT_EQ(unsendable->status(), 409);
    EXPECT_EQ(header_or(*unsendable, "x-inertia-version"), "(none)");
    EXPECT_EQ(calls, 1);
}

Response answer_with(std::uint16_t status, std::optional<std::string> location, std::string body = {}) {
    Response answer(status, std::move(body));
    if (location) answer.headers().set("location", *location);
    return answer;
}

TEST(Protocol, AnswerRules) {
    struct Case {
        const char* name;
        const char* method;
        halvern::inertia::test::Headers headers;
        std::uint16_t status;
        std::optional<std::string> location;
        bool empty;
        // What goes out: status, Location, x-inertia-redirect.
        std::uint16_t out_status;
        std::string out_location;
        std::string out_redirect;
    };
    const std::optional<std::string> none;
    // For an Inertia request, a redirect to a URL with a fragment turns into 409 with
    // x-inertia-redirect and no Location, unless it is a prefetch. An empty 200 from an Inertia
    // request goes back to a same-host Referer, or to / without one, as 302 after POST and 303
    // after PUT or DELETE.
    const Case cases[] = {
        {"put redirect", "PUT", {{"x-inertia", "true"}}, 302, "/posts", true, 303, "/posts", "(none)"},
        {"put fragment", "PUT", {{"x-inertia", "true"}}, 302, "/posts#comments", true, 409, "(none)", "/posts#comments"},
        {"prefetch fragment", "PUT", {{"x-inertia", "true"}, {"purpose", "prefetch"}}, 302, "/posts#c", true, 303, "/posts#c", "(none)"},
        {"post fragment", "POST", {{"x-inertia", "true"}}, 302, "/a#b", true, 409, "(none)", "/a#b"},
        {"redirect without location", "POST", {{"x-inertia", "true"}}, 302, none, true, 302, "(none)", "(none)"},
        {"plain fragment", "PUT", {}, 302, "/a#b", true, 302, "/a#b", "(none)"},
        {"empty back to referer", "POST", {{"x-inertia", "true"}, {"host", "site.test"}, {"referer", "http://site.test/form"}}, 200, none, true, 302, "http://site.test/form", "(none)"},
        {"empty put back", "PUT", {{"x-inertia", "true"}, {"host", "site.test"}, {"referer", "http://site.test/form"}}, 200, none, true, 303, "http://site.test/form", "(none)"},
        {"empty without referer", "DELETE", {{"x-inertia", "true"}}, 200, none, true, 303, "/", "(none)"},
        // A Referer from another site never becomes the target.
        {"foreign referer", "POST", {{"x-inertia", "true"}, {"host", "site.test"}, {"referer", "http://evil.test/x"}}, 200, none, true, 302, "/", "(none)"},
        {"lookalike referer", "POST", {{"x-inertia", "true"}, {"host", "site.test"}, {"referer", "http://site.test.evil/x"}}, 200, none, true, 302, "/", "(none)"},
        {"stream is not empty", "POST", {{"x-inertia", "true"}}, 200, none, false, 200, "(none)", "(none)"},
        {"not modified", "GET", {{"x-inertia", "true"}}, 304, none, true, 304, "(none)", "(none)"},
        {"plain post", "POST", {}, 302, "/x", true, 302, "/x", "(none)"},
    };
    for (const Case& c : cases) {
        auto request = make_request(c.method, "/", c.headers);
        Response answer = answer_with(c.status, c.location);
        // An empty optional means the answer was kept, possibly with edited headers, so the checks
        // read whichever one goes out.
        std::optional<Response> replacement = finish_answer(request, answer, c.empty);
        const Response& out = replacement ? *replacement : answer;
        EXPECT_EQ(out.status(), c.out_status) << c.name;
        EXPECT_EQ(header_or(out, "location"), c.out_location) << c.name;
        EXPECT_EQ(header_or(out, "x-inertia-redirect"), c.out_redirect) << c.name;
        // Every case, changed or not, ends with Vary: X-Inertia.
        EXPECT_EQ(header_or(out, "vary"), "X-Inertia") << c.name;
    }
}

TEST(Protocol, LocationAnswers) {
    // A plain request gets an ordinary 302, while an Inertia request gets 409 with
    // x-inertia-location.
    Response plain = location(make_request("GET", "/"), "/next");
    EXPECT_EQ(plain.status(), 302);
    EXPECT_EQ(header_or(plain, "location"), "/next");
    Response inertia = location(make_request("GET", "/", {{"x-inertia", "true"}}), "https://elsewhere.test/");
    EXPECT_EQ(inertia.status(), 409);
    EXPECT_EQ(header_or(inertia, "x-inertia-location"), "https://elsewhere.test/");

    halvern::trace::fakes::Capture capture;
    // A target with a line break can't be a header value, so location answers a bare 500 with no
    // headers and logs the URL at error level.
    Response refused = location(make_request("GET", "/", {{"x-inertia", "true"}}), "/a\nb");
    EXPECT_EQ(refused.status(), 500);
    EXPECT_EQ(refused.body(), "Internal Server Error");
    EXPECT_TRUE(refused.headers().empty());
    auto events = capture.events("inertia::protocol");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, halvern::trace::Level::error);
    EXPECT_EQ(events[0].message(), "cannot redirect to a URL that isn't a valid header value");
    EXPECT_EQ(*halvern::trace::text_of(events[0].field("url")), "/a\nb");
}

}  // namespace
