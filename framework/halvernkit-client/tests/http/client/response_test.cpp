/*
 * Checks the response type: which statuses count as success, how Retry-After is read against the
 * application's clock, how headers, text and JSON are read, and what its debug form hides.
 * Responses are built by hand from a status, headers, body and URL, with no request sent.
 */
#include <halvern/http/client/response.hpp>

#include "support/http/client/test_app.hpp"

#include <date/date.h>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
namespace client = halvern::http::client;
using client::Headers;
using client::Response;

// Builds a response with an empty body and a single header, for the Retry-After cases.
Response with_header(std::uint16_t status, std::string name, std::string value) {
    Headers headers;
    headers.insert(name, std::move(value));
    return Response(status, std::move(headers), "", "https://h/x");
}

// Only 200 to 299 count as successful, so 199 and 300 sit just outside that range.
TEST(Response, CountsOnly2xxAsSuccessful) {
    for (std::uint16_t status : {200, 299}) EXPECT_TRUE(Response(status, {}, "", "http://h/").successful()) << status;
    for (std::uint16_t status : {199, 300, 404}) EXPECT_FALSE(Response(status, {}, "", "http://h/").successful()) << status;
}

// The clock is frozen at noon on 15 March 2024, so a date 90 seconds later gives 90s and a past
// date gives 0s. The header is ignored for 500, while 503 and 429 use it.
TEST(Response, ReadsRetryAfterAgainstTheApplicationClock) {
    halvern::testing_client::TestApp app;
    const halvern::clock::Instant now{date::sys_days{date::year{2024} / 3 / 15}.time_since_epoch() + 12h};
    app.clock->freeze(now);
    struct Case {
        std::uint16_t status;
        std::string value;
        std::optional<std::chrono::nanoseconds> wait;
    };
    const Case cases[] = {
        {503, "120", 120s},
        {500, "120", std::nullopt},
        {429, "  7  ", 7s},
        {429, "Fri, 15 Mar 2024 12:01:30 GMT", 90s},
        {503, "Fri, 15 Mar 2024 11:00:00 GMT", 0s},
        {503, "Fri, 31 Dec 9999 23:59:59 GMT", std::chrono::nanoseconds::max()},
        {429, "soon", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Response response = with_header(c.status, "Retry-After", c.value);
        // Runs inside a context built from the app's state, so `retry_after` reads that app's
        // frozen clock and not the system time.
        auto wait = halvern::context::Context::make(app.state).sync_scope([&] { return response.retry_after(); });
        EXPECT_EQ(wait, c.wait);
    }
}

// Header lookup ignores case and returns the first of repeated values. A non-ASCII value reads as
// absent, and `text` replaces the invalid 0xFF byte with U+FFFD.
TEST(Response, ReadsHeadersTextAndJson) {
    Headers headers;
    headers.append("X-Twice", "first");
    headers.append("x-twice", "second");
    headers.append("x-binary", "caf\xC3\xA9");
    Response response(200, std::move(headers), "f\xFFo", "https://u:p@h/x?t=1");
    EXPECT_EQ(response.header("X-TWICE"), "first");
    EXPECT_EQ(response.header("x-binary"), std::nullopt);
    EXPECT_EQ(response.text(), "f\xEF\xBF\xBDo");
    auto json = Response(200, {}, "[1,2]", "http://h/").json<std::vector<int>>();
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, (std::vector<int>{1, 2}));
}

// The debug URL leaves out userinfo and query, and set-cookie and x-api-key are shown as
// Sensitive.
TEST(Response, DebugFormHidesCredentialsAndSecrets) {
    Headers headers;
    headers.insert("set-cookie", "session=abc");
    headers.insert("x-api-key", "k");
    headers.insert("content-type", "text/plain");
    Response response(200, std::move(headers), "hello", "https://user:pw@h/x?token=t");
    EXPECT_EQ(response.debug(),
              R"(Response { status: 200, url: "https://h/x", headers: {"set-cookie": Sensitive, "x-api-key": Sensitive, "content-type": "text/plain"}, body: Some("hello") })");
}

}  // namespace
