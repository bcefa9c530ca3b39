/*
 * Tests how Slack routes are read from JSON and how Slack messages are sent. Bot-token posts go
 * through the application's stack of HTTP client fakes, which give canned answers and record each
 * request. Webhook posts go to a real local test server while a trace capture watches. Each
 * failure is checked by its error text and by queue::delivery::is_refused, which separates
 * failures a queue should stop retrying from ones it may retry.
 */
#include "support/notifications_app.hpp"

#include <halvern/http/client/fake.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/json/write.hpp>
#include <halvern/queue/delivery.hpp>
#include <halvern/slack/channel.hpp>
#include <halvern/testkit/test_server.hpp>
#include <halvern/trace/capture.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::slack {
namespace {

namespace fake = http::client::fake;
using channel::Destination;
using testing_notifications::client_fakes;
using testing_notifications::notifications_app;

// A plain message with text "hello" and no extra fields; the webhook case shows its JSON body is
// only {"text":"hello"}.
message::Message hello() { return message::Message{"hello", {}, {}}; }

// A route's destination reads from an object tagged by "type", in any key order and with unknown
// keys ignored. It also reads from an array whose first element is the tag, followed by the fields
// in order.
TEST(SlackDestination, ReadsEitherKindInAnyOrderOrAsAnArray) {
    struct Case {
        const char* json;
        std::optional<Destination> destination;
        const char* error;
    };
    // A null token and a missing token both read as no token, while an empty string stays an empty
    // token. The channel array form needs both the channel and the token, so ["channel","C1"]
    // fails with length 1.
    std::vector<Case> cases = {
        {R"({"channel":"C1","type":"channel","x":1})", Destination{Destination::Channel{"C1", std::nullopt}}, ""},
        {R"({"type":"channel","channel":"C1","token":null})", Destination{Destination::Channel{"C1", std::nullopt}}, ""},
        {R"({"type":"channel","channel":"C1","token":""})", Destination{Destination::Channel{"C1", ""}}, ""},
        {R"({"type":"webhook","url":"https://h/x"})", Destination{Destination::Webhook{"https://h/x"}}, ""},
        {R"(["channel","C1","t"])", Destination{Destination::Channel{"C1", "t"}}, ""},
        {R"(["webhook","https://h/x"])", Destination{Destination::Webhook{"https://h/x"}}, ""},
        {R"({"channel":"C1"})", std::nullopt, "missing field `type`"},
        {R"({"type":"email"})", std::nullopt, "type: unknown variant `email`, expected one of `channel`, `webhook`"},
        {R"({"type":"channel"})", std::nullopt, "missing field `channel`"},
        {R"({"type":"webhook","url":3})", std::nullopt, "url: invalid type: number `3`, expected a string"},
        {R"(["channel","C1"])", std::nullopt, "invalid length 1, expected struct variant Destination::Channel with 2 elements"},
        {R"(["webhook"])", std::nullopt, "invalid length 0, expected struct variant Destination::Webhook with 1 element"},
        {R"(["sms","x"])", std::nullopt, "type: unknown variant `sms`, expected one of `channel`, `webhook`"},
        {R"("C1")", std::nullopt, "invalid type: string \"C1\", expected internally tagged enum Destination"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.json);
        json::Expected<channel::Route> read = json::from_json<channel::Route>(*json::parse(item.json));
        if (!item.destination) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().text(), item.error);
            continue;
        }
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(read->destination, *item.destination);
        // Writing the route back to JSON and reading it again must give the same route, so the
        // writer emits a form the reader accepts.
        EXPECT_EQ(json::from_json<channel::Route>(*json::to_json(*read)), *read);
    }
}

// The token comes from the route when it has one, and from config.slack.bot_token only when the
// route's token is absent.
TEST(SlackChannel, PostsToTheChannelWithTheRoutesTokenElseTheConfiguredOne) {
    config::Config config;
    config.slack.bot_token = "xoxb-config";
    testkit::App app = notifications_app(config);
    auto installed = client_fakes(app).install(
        fake::Fakes{}.with(std::string(channel::kPostMessageUrl), fake::FakeResponse::json(200, json::Object{{"ok", true}})));
    // The message's extra fields are merged into the body: its "channel" is replaced by the
    // route's channel, while "username" is kept after it.
    message::Message placed{"hi", {}, json::Object{{"channel", "ignored"}, {"username", "bot"}}};
    ASSERT_TRUE(app.run(channel::post_message("C1", "xoxb-route", placed)));
    ASSERT_TRUE(app.run(channel::post_message("C2", std::nullopt, hello())));
    // An empty route token is used as given rather than replaced by the configured one, which
    // gives the header "Bearer " seen below.
    ASSERT_TRUE(app.run(channel::post_message("C3", "", hello())));
    std::vector<fake::Recording> recordings = installed.entry()->recording.recordings;
    ASSERT_EQ(recordings.size(), 3U);
    EXPECT_EQ(recordings[0].request.method, "POST");
    EXPECT_EQ(recordings[0].request.headers.get("authorization"), "Bearer xoxb-route");
    EXPECT_EQ(std::get<std::string>(recordings[0].request.body), R"({"text":"hi","channel":"C1","username":"bot"})");
    EXPECT_EQ(recordings[1].request.headers.get("authorization"), "Bearer xoxb-config");
    EXPECT_EQ(std::get<std::string>(recordings[1].request.body), R"({"text":"hello","channel":"C2"})");
    EXPECT_EQ(recordings[2].request.headers.get("authorization"), "Bearer ");
}

// With neither a configured bot token nor a route token, the post fails with a configuration error
// and the recordings stay empty.
TEST(SlackChannel, WithoutAnyTokenSendsNothing) {
    testkit::App app = notifications_app();
    auto installed = client_fakes(app).install(fake::Fakes{}.prevent_stray_requests());
    Result<> posted = app.run(channel::post_message("C1", std::nullopt, hello()));
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().to_string(), "the Slack route has no bot token; set `SLACK_BOT_TOKEN` or give the route a token");
    EXPECT_TRUE(installed.entry()->recording.recordings.empty());
}

// A 200 answer is judged by its "ok" field alone, so an "error" beside "ok":true is ignored. With
// "ok":false, the Slack error code decides whether the failure is refused. HTTP statuses and
// transport failures are wrapped around the client's own error text.
TEST(SlackChannel, TurnsChatPostMessageAnswersIntoOutcomes) {
    struct Case {
        const char* name;
        fake::FakeResponse answer;
        const char* error;  // empty: delivered
        bool refused;
    };
    // channel_not_found is refused, while the rate-limit codes and a missing code may be retried.
    // A 404 is refused but a 429 is not, and a failed connection is not refused.
    std::vector<Case> cases = {
        {"ok", fake::FakeResponse::fixed(200, R"({"ok":true,"error":"ignored"})"), "", false},
        {"ratelimited", fake::FakeResponse::fixed(200, R"({"ok":false,"error":"ratelimited"})"),
         "Slack couldn't post the message: ratelimited", false},
        {"rate_limited", fake::FakeResponse::fixed(200, R"({"ok":false,"error":"rate_limited"})"),
         "Slack couldn't post the message: rate_limited", false},
        {"channel_not_found", fake::FakeResponse::fixed(200, R"({"ok":false,"error":"channel_not_found"})"),
         "Slack refused the message: channel_not_found", true},
        {"no error code", fake::FakeResponse::fixed(200, R"({"ok":false})"), "Slack couldn't post the message: no error code",
         false},
        {"404", fake::FakeResponse::fixed(404, "gone"),
         "Slack refused the message with HTTP 404: the HTTP request to https://slack.com/api/chat.postMessage returned 404 "
         "Not Found: gone",
         true},
        {"429", fake::FakeResponse::fixed(429), "Slack refused the message with HTTP 429: the HTTP request to "
                                                "https://slack.com/api/chat.postMessage returned 429 Too Many Requests",
         false},
        {"no answer", fake::FakeResponse::connection_failure(),
         "couldn't send the message to Slack: the HTTP request to https://slack.com/api/chat.postMessage failed: the "
         "connection failed (faked)",
         false},
    };
    testkit::App app = notifications_app();
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        auto installed = client_fakes(app).install(fake::Fakes{}.with("*", item.answer));
        Result<> posted = app.run(channel::post_message("C1", "t", hello()));
        if (*item.error == '\0') {
            EXPECT_TRUE(posted) << posted.error().to_string();
            continue;
        }
        ASSERT_FALSE(posted);
        EXPECT_EQ(posted.error().to_string(), item.error);
        EXPECT_EQ(queue::delivery::is_refused(posted.error()), item.refused);
    }
    // A 200 body that isn't JSON fails to decode into the reply type, whose name appears in the
    // error, and that failure is not refused.
    auto installed = client_fakes(app).install(fake::Fakes{}.with("*", fake::FakeResponse::fixed(200, "<html>")));
    Result<> undecoded = app.run(channel::post_message("C1", "t", hello()));
    ASSERT_FALSE(undecoded);
    EXPECT_NE(undecoded.error().to_string().find("halvern::slack::channel::detail::Reply"), std::string::npos)
        << undecoded.error().to_string();
    EXPECT_FALSE(queue::delivery::is_refused(undecoded.error()));
}

// The handler reads status and body by reference, so the loop below changes the server's answers
// between posts.
TEST(SlackChannel, PostsTheMessageToAWebhookAndKeepsItsPathOutOfTheSpan) {
    unsigned status = 200;
    std::string body = "whatever";
    testkit::TestServer server([&](const testkit::Seen&) { return testkit::Reply::text(status, body); });
    testkit::App app = notifications_app();
    trace::fakes::Capture capture;
    // Sending to a Webhook destination posts only the message text, with no authorization header,
    // to the URL's own path.
    ASSERT_TRUE(app.run(channel::send(Destination{Destination::Webhook{server.url("/services/T1/secret")}}, hello())));
    std::vector<testkit::Seen> seen = server.seen();
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].target, "/services/T1/secret");
    EXPECT_EQ(seen[0].body, R"({"text":"hello"})");
    EXPECT_EQ(seen[0].header("authorization"), std::nullopt);
    // The webhook path is kept out of tracing: no span field value or message of any HTTP client
    // event may contain its "secret" segment.
    for (const auto& event : capture.events("halvern::http::client")) {
        for (const auto& fields : event.span_fields) {
            for (const auto& field : fields) EXPECT_EQ(trace::debug_text(field.value).find("secret"), std::string::npos);
        }
        EXPECT_EQ(event.message().find("secret"), std::string::npos);
    }

    struct Case {
        unsigned status;
        bool refused;
    };
    // Any non-success status fails with the body in the error. Among these, only 400 and 404 are
    // refused; 408, 409, 429 and 500 may be retried.
    for (Case item : {Case{400, true}, Case{404, true}, Case{408, false}, Case{409, false}, Case{429, false}, Case{500, false}}) {
        SCOPED_TRACE(item.status);
        status = item.status;
        body = "bad";
        Result<> posted = app.run(channel::post_webhook(server.url("/services/T1/secret"), hello()));
        ASSERT_FALSE(posted);
        EXPECT_EQ(posted.error().to_string(),
                  "Slack's webhook refused the message with HTTP " + std::to_string(item.status) + ": bad");
        EXPECT_EQ(queue::delivery::is_refused(posted.error()), item.refused);
    }
    // A closed port gives no response at all; this is reported without a status and is not
    // refused.
    Result<> unsent = app.run(
        channel::post_webhook("http://127.0.0.1:" + std::to_string(testkit::closed_port()) + "/secret", hello()));
    ASSERT_FALSE(unsent);
    EXPECT_EQ(unsent.error().to_string(), "couldn't send the message to Slack's webhook: no response arrived");
    EXPECT_FALSE(queue::delivery::is_refused(unsent.error()));
}

// is_retryable_error matches codes exactly and case-sensitively, so "Ratelimited" and the empty
// string are not retryable.
TEST(SlackChannel, RetriesExactlyTheTemporaryCodes) {
    for (std::string_view code : {"ratelimited", "rate_limited", "internal_error", "fatal_error", "service_unavailable",
                                  "request_timeout"}) {
        EXPECT_TRUE(channel::is_retryable_error(code)) << code;
    }
    for (std::string_view code : {"Ratelimited", "channel_not_found", "", "not_authed"}) {
        EXPECT_FALSE(channel::is_retryable_error(code)) << code;
    }
}

}  // namespace
}  // namespace halvern::slack
