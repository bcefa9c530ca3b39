/*
 * Tests the SMS parts that run inside a notifications application keyed with 'k'. It covers
 * opening sealed message records, the log sender's trace output, the check of the SMS
 * configuration, and the queued delivery job. Records are sealed with the same key's encrypter, or
 * with another fill to force a key mismatch. The delivery job is run directly with a first-try
 * attempt to see whether its errors are left to be retried.
 */
#include "support/notifications_app.hpp"

#include <halvern/json/parse.hpp>
#include <halvern/notification/seal.hpp>
#include <halvern/queue/delivery.hpp>
#include <halvern/sms/message.hpp>
#include <halvern/sms/pending.hpp>
#include <halvern/sms/sms.hpp>
#include <halvern/trace/capture.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::sms {
namespace {

using testing_notifications::encrypter_of;
using testing_notifications::notifications_app;

// Encrypts plaintext with the key made of fill. The default 'k' is the key notifications_app
// installs, so only a different fill fails the MAC check.
std::string sealed_text(std::string_view plaintext, char fill = 'k') { return *encrypter_of(fill).encrypt_string(plaintext); }

TEST(SmsSealed, OpensEveryFormOfTheRecordAndRefusesBrokenOnes) {
    struct Case {
        const char* name;
        std::string plaintext;
        // Outer empty: opening must fail. Inner empty: the record has no sender number.
        std::optional<std::optional<std::string>> from;  // none: fails with `error`
        const char* error;
    };
    // A record reads from an object, ignoring unknown keys and treating a null or missing "from"
    // alike, or from a four-element array in the order id, from, to, text. Every malformed form, a
    // repeated key included, fails with the same generic decrypt message.
    std::vector<Case> cases = {
        {"null from", R"({"id":"1","from":null,"to":"+1","text":"hi"})", std::optional<std::string>(), ""},
        {"no from", R"({"id":"1","to":"+1","text":"hi"})", std::optional<std::string>(), ""},
        {"extra keys", R"({"x":[1],"id":"1","from":"+2","to":"+1","text":"hi"})", std::optional<std::string>("+2"), ""},
        {"array", R"(["1","+2","+1","hi"])", std::optional<std::string>("+2"), ""},
        {"short array", R"(["1","+2","+1"])", std::nullopt, "Could not decrypt the data."},
        {"no to", R"({"id":"1","text":"hi"})", std::nullopt, "Could not decrypt the data."},
        {"doubled text", R"({"id":"1","to":"+1","text":"a","text":"b"})", std::nullopt, "Could not decrypt the data."},
    };
    testkit::App app = notifications_app();
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // open is given no key, so it runs through app.sync to use the application's key.
        Result<SmsMessage> opened = app.sync([&] { return message::open(sealed_text(item.plaintext)); });
        if (!item.from) {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().to_string(), item.error);
            continue;
        }
        ASSERT_TRUE(opened) << opened.error().to_string();
        EXPECT_EQ(*opened, SmsMessage("1", "+1", "hi", *item.from));
    }
    // A record sealed with another key fails with the MAC error rather than the decrypt message.
    Result<SmsMessage> other_key =
        app.sync([&] { return message::open(sealed_text(R"({"id":"1","to":"+1","text":"hi"})", 'o')); });
    ASSERT_FALSE(other_key);
    EXPECT_EQ(other_key.error().to_string(), "The MAC is invalid.");

    SmsMessage message("7", "+1", "hello", "+2");
    Result<SmsMessage> reopened = app.sync([&]() -> Result<SmsMessage> {
        // Sealed lists id, from, to, text, while SmsMessage takes id, to, text, from. Sealing and
        // opening must keep each value in its place for the round trip to compare equal.
        Result<std::string> sealed = notification::seal(message::Sealed{"7", "+2", "+1", "hello"});
        if (!sealed) return std::unexpected(std::move(sealed).error());
        return message::open(*sealed);
    });
    EXPECT_EQ(reopened, message);
}

// The log sender reports only the id and recipient at info, with from and text empty, and writes
// the text in a separate debug event. All three events sit inside one "sms" span.
TEST(SmsSend, TheLogSenderWritesTheTextOnlyAtDebugInsideTheSpan) {
    testkit::App app = notifications_app();
    trace::fakes::Capture capture;
    // The log sender has no provider, so the result carries no provider message id.
    Result<SentSms> sent = app.run(send("log", config::sms::LogSender{}, SmsMessage("m1", "+15550001", "secret code 42")));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->provider_message_id, std::nullopt);
    std::vector<trace::fakes::CapturedEvent> events = capture.events("halvern::sms");
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(events[0].message(), "SMS logged");
    EXPECT_EQ(events[0].level, trace::Level::info);
    EXPECT_EQ(events[0].field("id"), trace::Value(std::string("m1")));
    EXPECT_EQ(events[0].field("to"), trace::Value(std::string("+15550001")));
    EXPECT_EQ(events[0].field("from"), trace::Value(trace::Empty{}));
    EXPECT_EQ(events[0].field("text"), trace::Value(trace::Empty{}));
    EXPECT_EQ(events[1].message(), "SMS logged text");
    EXPECT_EQ(events[1].level, trace::Level::debug);
    EXPECT_EQ(events[1].field("text"), trace::Value(std::string("secret code 42")));
    EXPECT_EQ(events[2].message(), "SMS sent");
    EXPECT_EQ(events[2].level, trace::Level::debug);
    EXPECT_EQ(events[2].field("sender"), trace::Value(std::string("log")));
    for (const auto& event : events) {
        ASSERT_EQ(event.spans, std::vector<std::string>{"sms"});
        trace::Fields span = event.span_fields.back();
        // Absent span fields read as "<missing>", which differs from every expected value, so a
        // missing field fails the check.
        auto field = [&](std::string_view name) {
            for (const auto& f : span) {
                if (f.name == name) return f.value;
            }
            return trace::Value(std::string("<missing>"));
        };
        EXPECT_EQ(field("otel.name"), trace::Value(std::string("sms.send")));
        EXPECT_EQ(field("sms.driver"), trace::Value(std::string("log")));
        EXPECT_EQ(field("sms.message.id"), trace::Value(std::string("m1")));
        EXPECT_EQ(field("sms.provider.message_id"), trace::Value(trace::Empty{}));
        EXPECT_EQ(field("otel.status_code"), trace::Value(trace::Empty{}));
    }
}

// senders_from_config reports an undefined default sender before it looks at the queue connection.
// A Telnyx sender without a key passes here and fails only when it sends.
TEST(SmsSendersCheck, NamesTheUndefinedDefaultFirstThenTheQueueConnection) {
    struct Case {
        const char* name;
        std::string sender;
        std::optional<std::string> connection;
        std::optional<std::string> problem;
    };
    std::vector<Case> cases = {
        {"defaults", "log", std::nullopt, std::nullopt},
        {"telnyx without key", "telnyx", std::nullopt, std::nullopt},
        {"unknown sender", "nope", "nowhere", "default SMS sender `nope` isn't defined"},
        {"unknown connection", "log", "nowhere", "SMS queue connection `nowhere` isn't configured"},
        {"known connection", "log", "sync", std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        config::Config config;
        config.sms.default_ = item.sender;
        config.sms.queue_connection = item.connection;
        EXPECT_EQ(senders_from_config(config), item.problem);
    }
}

// A Deliver job reads from an object with sender and sms, ignoring other keys, or from a
// two-element array. Its queue options are the default delivery options.
TEST(SmsDeliver, ReadsItsDataAsAnObjectOrAnArray) {
    struct Case {
        const char* name;
        const char* json;
        const char* error;  // empty: reads as sender "log", sms "s"
    };
    std::vector<Case> cases = {
        {"object", R"({"sender":"log","sms":"s","more":1})", ""},
        {"array", R"(["log","s"])", ""},
        {"no sms", R"({"sender":"log"})", "missing field `sms`"},
        {"empty array", R"([])", "invalid length 0, expected struct Deliver with 2 elements"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        json::Expected<pending::Deliver> read = json::from_json<pending::Deliver>(*json::parse(item.json));
        if (*item.error != '\0') {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().text(), item.error);
            continue;
        }
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(read->sender, "log");
        EXPECT_EQ(read->sms, "s");
    }
    EXPECT_EQ(pending::Deliver::options(), queue::delivery::default_options());
}

// Every failure of the job is returned as an error without the no-retry request, so the queue may
// retry it. This includes a sender name that is no longer in the configuration.
TEST(SmsDeliver, LooksTheSenderUpWhenItRunsAndLeavesItsErrorsToBeRetried) {
    testkit::App app = notifications_app();
    std::string sealed = sealed_text(R"({"id":"m1","to":"+1","text":"hi"})");
    struct Case {
        const char* name;
        pending::Deliver job;
        const char* error;  // empty: delivered
    };
    std::vector<Case> cases = {
        {"log", {"log", sealed}, ""},
        {"removed sender", {"nope", sealed}, "SMS sender `nope` isn't defined"},
        {"telnyx without key", {"telnyx", sealed}, "the Telnyx sender has no API key; set `TELNYX_KEY` or `TELNYX_API_KEY`"},
        {"other key", {"log", sealed_text(R"({"id":"m1","to":"+1","text":"hi"})", 'o')}, "The MAC is invalid."},
    };
    for (Case& item : cases) {
        SCOPED_TRACE(item.name);
        // The attempt is the first try of a job named like the delivery job, so the handler can
        // record requests on it.
        testing_notifications::FirstTry attempt("halvern.sms.deliver.v1");
        Result<> handled = app.run(pending::Deliver::handle(std::move(item.job), attempt.attempt));
        // failed_without_retry takes the attempt's state, so it is checked once per case, right
        // after the handler.
        EXPECT_FALSE(attempt.failed_without_retry());
        if (*item.error == '\0') {
            EXPECT_TRUE(handled) << handled.error().to_string();
            continue;
        }
        ASSERT_FALSE(handled);
        EXPECT_EQ(handled.error().to_string(), item.error);
    }
}

}  // namespace
}  // namespace halvern::sms
