/*
 * Tests ResendTransport against a local TestServer. It covers the POST it makes to /emails
 * (headers and exact JSON body), members it leaves out, the template option, errors raised before
 * any request is sent, how HTTP answers map to refused or retryable errors, and a connection that
 * fails. FakeResend holds one reply under a mutex, and its server's handler returns a copy of that
 * reply for every request, so answer() changes what later sends receive. full_parts fills every
 * email field the body writer handles.
 */
#include "support/mail_app.hpp"

#include <halvern/json/parse.hpp>
#include <halvern/json/write.hpp>
#include <halvern/mail/email.hpp>
#include <halvern/mail/resend.hpp>
#include <halvern/queue/delivery.hpp>
#include <halvern/testkit/test_server.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace halvern::mail::resend {
namespace {

using fakes::MailApp;
using testkit::Reply;
using testkit::TestServer;

// A Resend stand-in that answers every request with the reply set last.
struct FakeResend {
    // Guards reply between answer() and the server's request handler.
    std::mutex mutex;
    // The default answer carries an extra member beside the id; the first test reads id "abc" from
    // it, so unknown members don't stop the read.
    Reply reply = Reply::text(201, R"({"id":"abc","x":1})");
    // Members initialise in declaration order, so mutex and reply exist before the server can call
    // this handler.
    TestServer server{[this](const testkit::Seen&) {
        std::lock_guard lock(mutex);
        return reply;
    }};

    void answer(Reply next) {
        std::lock_guard lock(mutex);
        reply = std::move(next);
    }
    // base_suffix is appended to the server's root URL. API key "k" and a 10 s timeout go with it.
    config::mail::ResendSettings settings(std::string base_suffix = "/") const {
        return config::mail::ResendSettings{"k", server.url("") + base_suffix, std::chrono::seconds(10)};
    }
};

email::Parts full_parts() {
    email::Parts parts;
    parts.id = "m1";
    parts.from = address::Address("a@x.test").with_name("Ann");
    parts.to = {address::Address("b@x.test")};
    parts.cc = {address::Address("c@x.test")};
    parts.bcc = {address::Address("d@x.test")};
    parts.reply_to = {address::Address("r@x.test").with_name("R, Y")};
    // A subject of one space is still written, so only absent members are left out, not blank
    // ones.
    parts.subject = " ";
    parts.html = "<p>hi</p>";
    parts.text = "hi";
    // X-A appears twice; the body keeps the last value "3" and X-A's first position, giving
    // {"X-A":"3","X-B":"2"}.
    parts.headers = {{"X-A", "1"}, {"X-B", "2"}, {"X-A", "3"}};
    parts.tags = {{"kind", "welcome"}};
    // Byte content is written base64 ("hello" becomes "aGVsbG8="), while the URL attachment is
    // written as "path". Its content type comes from "b.pdf" with the query string ignored.
    parts.attachments = {attachment::Attachment::from_bytes("hello").named("a.txt").with_content_id("c1"),
                         attachment::Attachment::from_url("https://files.test/never/b.pdf?x=1")};
    // The topic object's id is written as the top-level member "topic_id".
    parts.options["resend.topic"] = json::Value(json::Object{{"id", json::Value("t9")}});
    return parts;
}

TEST(ResendTransport, PostsTheEmailWithItsIdAsIdempotencyKey) {
    FakeResend resend;
    MailApp mail;
    // With a "//" suffix the request target is still exactly "/emails".
    ResendTransport transport(resend.settings("//"));
    auto sent = mail.run(transport.send(email::Email(full_parts())));
    ASSERT_TRUE(sent.has_value()) << sent.error().to_string();
    EXPECT_EQ(sent->provider_message_id, "abc");
    auto seen = resend.server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/emails");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer k");
    // The email's id becomes the idempotency key, so sending the same email again repeats the same
    // key.
    EXPECT_EQ(seen[0].header("idempotency-key"), "m1");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    // Compared as exact text, so member order is part of the contract: from, to, cc, bcc,
    // reply_to, subject, html, text, headers, tags, attachments, topic_id.
    EXPECT_EQ(seen[0].body,
              R"({"from":"Ann <a@x.test>","to":["b@x.test"],"cc":["c@x.test"],"bcc":["d@x.test"],)"
              R"("reply_to":["\"R, Y\" <r@x.test>"],"subject":" ","html":"<p>hi</p>","text":"hi",)"
              R"("headers":{"X-A":"3","X-B":"2"},"tags":[{"name":"kind","value":"welcome"}],)"
              R"("attachments":[{"filename":"a.txt","content_type":"text/plain","content":"aGVsbG8=","content_id":"c1"},)"
              R"({"filename":"b.pdf","content_type":"application/pdf","path":"https://files.test/never/b.pdf?x=1"}],)"
              R"("topic_id":"t9"})");
}

TEST(ResendTransport, LeavesOutEmptyMembersAndWritesATemplate) {
    email::Parts parts;
    parts.id = "m2";
    parts.from = address::Address("a@x.test");
    // A one-element array is read positionally as the template id.
    parts.options["resend.template"] = json::Value(json::Array{json::Value("welcome")});
    MailApp mail;
    auto body = mail.run(ResendTransport::body(email::Email(parts)));
    ASSERT_TRUE(body.has_value()) << body.error().to_string();
    // "to" is written as [] even when empty, while empty cc, bcc, subject and others are left out.
    EXPECT_EQ(*body, R"({"from":"a@x.test","to":[],"template":{"id":"welcome"}})");

    // Variables are written after the id, inside "template".
    parts.options["resend.template"] =
        json::Value(json::Object{{"id", json::Value("w")}, {"variables", json::Value(json::Object{{"n", json::Value("1")}})}});
    EXPECT_EQ(mail.run(ResendTransport::body(email::Email(parts))),
              R"({"from":"a@x.test","to":[],"template":{"id":"w","variables":{"n":"1"}}})");
}

TEST(ResendTransport, RefusesWhatItCantSendWithoutARequest) {
    FakeResend resend;
    MailApp mail;
    email::Parts with_template = full_parts();
    // html is cleared but text from full_parts remains, and that alone is enough to be refused
    // alongside a template.
    with_template.html.reset();
    with_template.options["resend.template"] = json::Value(json::Object{{"id", json::Value("w")}});
    email::Parts bad_topic = full_parts();
    // A number where the topic option expects an object.
    bad_topic.options["resend.topic"] = json::Value(7);
    struct Case {
        config::mail::ResendSettings settings;
        email::Parts parts;
        std::string error;
    };
    config::mail::ResendSettings keyless = resend.settings();
    // An empty key is caught before any request is made.
    keyless.api_key.clear();
    const std::vector<Case> cases = {
        {keyless, full_parts(), "the Resend mailer has no API key; set `RESEND_API_KEY`"},
        {resend.settings(), with_template,
         "a Resend template supplies the email's body, so the message can't set `html` or `text`"},
        {resend.settings(), bad_topic, "couldn't read the transport option `resend.topic`: invalid type"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.error);
        auto sent = mail.run(ResendTransport(item.settings).send(email::Email(item.parts)));
        ASSERT_FALSE(sent.has_value());
        EXPECT_TRUE(sent.error().to_string().starts_with(item.error)) << sent.error().to_string();
        // Each of these errors has status 500 and is not a refusal, and the check after the loop
        // shows the server got no request at all.
        EXPECT_EQ(sent.error().status(), 500);
        EXPECT_FALSE(queue::delivery::is_refused(sent.error()));
    }
    EXPECT_TRUE(resend.server.seen().empty());
}

TEST(ResendTransport, TurnsAnswersIntoRefusalsAndRetries) {
    FakeResend resend;
    MailApp mail;
    struct Case {
        unsigned status;
        std::string body;
        std::string error;
        bool refused;
    };
    // 422 and 400 are refusals; 408, 409, 429 and 5xx stay retryable. A string "message" member is
    // used as the reason, otherwise the whole body is (the 400 case with a numeric message). A 200
    // with an empty body still fails without being refused, and its text is left unchecked.
    const std::vector<Case> cases = {
        {422, R"({"message":"m","name":"validation_error"})", "Resend rejected the email with HTTP 422: m", true},
        {400, R"({"message":7})", R"(Resend rejected the email with HTTP 400: {"message":7})", true},
        {408, "slow", "Resend rejected the email with HTTP 408: slow", false},
        {409, R"({"message":"again"})", "Resend rejected the email with HTTP 409: again", false},
        {429, R"({"message":"later"})", "Resend rejected the email with HTTP 429: later", false},
        {503, "", "Resend rejected the email with HTTP 503: ", false},
        {500, "<html>oops</html>", "Resend rejected the email with HTTP 500: <html>oops</html>", false},
        {200, "", "", false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.status);
        // The same FakeResend serves every case; only its reply changes before each send.
        resend.answer(Reply::text(item.status, item.body));
        auto sent = mail.run(ResendTransport(resend.settings()).send(email::Email(full_parts())));
        ASSERT_FALSE(sent.has_value());
        if (!item.error.empty()) {
            EXPECT_EQ(sent.error().to_string(), item.error);
        }
        EXPECT_EQ(queue::delivery::is_refused(sent.error()), item.refused);
    }
}

TEST(ResendTransport, NamesAFailedConnection) {
    MailApp mail;
    // Loopback port 9 with a 2 s timeout, where no answer is expected, so the send fails at
    // connecting.
    config::mail::ResendSettings settings{"k", "http://127.0.0.1:9", std::chrono::seconds(2)};
    auto sent = mail.run(ResendTransport(settings).send(email::Email(full_parts())));
    ASSERT_FALSE(sent.has_value());
    EXPECT_TRUE(sent.error().to_string().starts_with("couldn't send the email to Resend: ")) << sent.error().to_string();
    // A failed connection stays retryable rather than refused.
    EXPECT_FALSE(queue::delivery::is_refused(sent.error()));
}

}  // namespace
}  // namespace halvern::mail::resend
