/*
 * Tests the Telnyx SMS sender against a local test server that stands in for Telnyx's API. It
 * checks the request the sender posts, the checks made before any request, and how each failing
 * answer becomes an error. Whether that error is refused decides whether the queue retries it.
 * telnyx_at points the sender's base URL at the server, with a key of "k".
 */
#include "support/notifications_app.hpp"

#include <halvern/queue/delivery.hpp>
#include <halvern/sms/telnyx.hpp>
#include <halvern/testkit/test_server.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::sms {
namespace {

using testing_notifications::notifications_app;

// suffix is appended to the server's root URL to test how the sender joins the base URL with the
// API path.
config::sms::TelnyxSender telnyx_at(const testkit::TestServer& server, std::string suffix = "") {
    config::sms::TelnyxSender settings;
    settings.api_key = "k";
    settings.base_url = server.url("") + suffix;
    return settings;
}

TEST(TelnyxSend, PostsTheMessageWithItsIdAsIdempotencyKey) {
    testkit::TestServer server([](const testkit::Seen&) {
        return testkit::Reply::text(200, R"({"data":{"id":"t-1","to":[]},"meta":1})");
    });
    // The base URL ends in "//", yet the request target is exactly "/v2/messages", so extra
    // trailing slashes do not reach the path.
    config::sms::TelnyxSender settings = telnyx_at(server, "//");
    settings.messaging_profile_id = "profile";
    testkit::App app = notifications_app();
    // Sending the same message twice posts twice, each time with the message id as the idempotency
    // key. Both answers give the provider id "t-1", taken from data.id.
    for (int i = 0; i < 2; ++i) {
        Result<SentSms> sent = app.run(telnyx::send(settings, SmsMessage("m-9", "+1", "hi", "+2")));
        ASSERT_TRUE(sent) << sent.error().to_string();
        EXPECT_EQ(sent->provider_message_id, "t-1");
    }
    std::vector<testkit::Seen> seen = server.seen();
    ASSERT_EQ(seen.size(), 2U);
    for (const testkit::Seen& request : seen) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/v2/messages");
        EXPECT_EQ(request.header("authorization"), "Bearer k");
        EXPECT_EQ(request.header("idempotency-key"), "m-9");
        EXPECT_EQ(request.header("content-type"), "application/json");
        // The body holds to, text, from, then the messaging profile, in that order.
        EXPECT_EQ(request.body, R"({"to":"+1","text":"hi","from":"+2","messaging_profile_id":"profile"})");
    }
}

// A missing API key, or a message with neither a from number nor a messaging profile, fails before
// the server sees any request.
TEST(TelnyxSend, FailsBeforeAnyRequestWithoutAKeyOrASenderNumber) {
    testkit::TestServer server([](const testkit::Seen&) { return testkit::Reply::text(200, "{}"); });
    testkit::App app = notifications_app();
    config::sms::TelnyxSender no_key = telnyx_at(server);
    no_key.api_key.clear();
    Result<SentSms> keyless = app.run(telnyx::send(no_key, SmsMessage("m", "+1", "hi", "+2")));
    ASSERT_FALSE(keyless);
    EXPECT_EQ(keyless.error().to_string(), "the Telnyx sender has no API key; set `TELNYX_KEY` or `TELNYX_API_KEY`");
    Result<SentSms> fromless = app.run(telnyx::send(telnyx_at(server), SmsMessage("m", "+1", "hi")));
    ASSERT_FALSE(fromless);
    EXPECT_EQ(fromless.error().to_string(),
              "the Telnyx sender needs a `from` number or a messaging profile; set `SMS_FROM` or "
              "`TELNYX_MESSAGING_PROFILE_ID`");
    EXPECT_TRUE(server.seen().empty());

    // A closed port fails in transport; that failure is not refused, so the queue may retry it.
    config::sms::TelnyxSender closed;
    closed.api_key = "k";
    closed.base_url = "http://127.0.0.1:" + std::to_string(testkit::closed_port());
    Result<SentSms> unsent = app.run(telnyx::send(closed, SmsMessage("m", "+1", "hi", "+2")));
    ASSERT_FALSE(unsent);
    EXPECT_TRUE(unsent.error().to_string().starts_with("couldn't send the SMS to Telnyx: ")) << unsent.error().to_string();
    EXPECT_FALSE(queue::delivery::is_refused(unsent.error()));
}

// Every non-success answer fails with status 500 on the error. Its text takes the detail, else the
// title, of a single error, and otherwise the raw body. Whether the failure is refused depends on
// the status and the error codes, as the table lists.
TEST(TelnyxSend, TurnsEveryOtherAnswerIntoARejectionRefusedByItsStatusOrCode) {
    struct Case {
        unsigned status;
        std::string body;
        std::string error;
        bool refused;
    };
    std::vector<Case> cases = {
        {409, R"({"errors":[{"code":"10001","detail":"d"}]})", "Telnyx rejected the SMS with HTTP 409: d", true},
        {409, R"({"errors":[{"code":"10001"},{"code":"10036","title":"t"}]})", "Telnyx rejected the SMS with HTTP 409: {\"errors\":[{\"code\":\"10001\"},{\"code\":\"10036\",\"title\":\"t\"}]}", false},
        {409, R"({"errors":[{"code":10036,"title":"t"}]})", "Telnyx rejected the SMS with HTTP 409: t", true},
        {409, "<html>busy</html>", "Telnyx rejected the SMS with HTTP 409: <html>busy</html>", true},
        {422, R"({"errors":[{"title":"Invalid number","detail":"The number is invalid"}]})",
         "Telnyx rejected the SMS with HTTP 422: The number is invalid", true},
        {429, R"({"errors":[{"title":"slow down"}]})", "Telnyx rejected the SMS with HTTP 429: slow down", false},
        {503, "", "Telnyx rejected the SMS with HTTP 503: ", false},
        {408, "late", "Telnyx rejected the SMS with HTTP 408: late", false},
    };
    testkit::App app = notifications_app();
    for (const Case& item : cases) {
        SCOPED_TRACE(std::to_string(item.status) + " " + item.body);
        // A fresh server per case answers with that case's status and body.
        testkit::TestServer server([&](const testkit::Seen&) { return testkit::Reply::text(item.status, item.body); });
        Result<SentSms> sent = app.run(telnyx::send(telnyx_at(server), SmsMessage("m", "+1", "hi", "+2")));
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().to_string(), item.error);
        EXPECT_EQ(sent.error().status(), 500);
        EXPECT_EQ(queue::delivery::is_refused(sent.error()), item.refused);
    }
}

// A 201 whose data has no id fails to decode into the Created type named in the error, and that
// failure is not refused.
TEST(TelnyxSend, ASuccessWithoutAnIdIsTheClientsDecodeError) {
    testkit::TestServer server([](const testkit::Seen&) { return testkit::Reply::text(201, R"({"data":{}})"); });
    testkit::App app = notifications_app();
    Result<SentSms> sent = app.run(telnyx::send(telnyx_at(server), SmsMessage("m", "+1", "hi", "+2")));
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().to_string().find("halvern::sms::telnyx::Created"), std::string::npos) << sent.error().to_string();
    EXPECT_FALSE(queue::delivery::is_refused(sent.error()));
}

}  // namespace
}  // namespace halvern::sms
