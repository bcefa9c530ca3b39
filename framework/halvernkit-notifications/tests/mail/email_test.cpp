/*
 * Tests the sealed wire form of an Email and how its options are read. Payloads are encrypted with
 * the app's encrypter and opened with Email::open, which accepts an object form or an array of
 * thirteen members. Anything else is rejected with the same error as a bad ciphertext. The tests
 * also check that sealing then opening gives back an equal Email, that a payload sealed under
 * another app key fails on its MAC, and which addresses count as recipients.
 */
#include "support/mail_app.hpp"

#include <halvern/crypt/encrypter.hpp>
#include <halvern/mail/email.hpp>
#include <halvern/mail/resend.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::mail::email {
namespace {

using fakes::MailApp;

// The object form's members; the headers repeat a name to show that order and duplicates survive
// opening.
constexpr std::string_view kMembers =
    R"("id":"m1","from":{"email":"a@x.test","name":"A"},"reply_to":[],"to":[{"email":"b@x.test"}],"cc":[],"bcc":[],)"
    R"("subject":"Hi","attachments":[],"headers":[["X-A","1"],["X-A","2"]],"tags":[],"options":{})";

Email sample_email() {
    Parts parts;
    parts.id = "m1";
    parts.from = Address("a@x.test").with_name("A");
    parts.to = {Address("b@x.test"), Address("c@x.test")};
    parts.cc = {Address("d@x.test")};
    parts.bcc = {Address("e@x.test"), Address("f@x.test"), Address("g@x.test")};
    parts.reply_to = {Address("r1@x.test"), Address("r2@x.test"), Address("r3@x.test"), Address("r4@x.test"),
                      Address("r5@x.test")};
    parts.subject = "Hello";
    parts.text = "Reset: https://x.test/reset/t0k3n";
    // Attachments, repeated headers, tags and an option make the round-trip cover every kind of
    // part.
    parts.attachments = {attachment::Attachment::from_bytes("A").named("a.txt"), attachment::Attachment::from_url("https://x.test/b")};
    parts.headers = {{"X-A", "1"}, {"X-B", "2"}, {"X-A", "3"}};
    parts.tags = {{"kind", "reset"}};
    parts.options["resend.topic"] = json::Value(json::Object{{"id", json::Value("t1")}});
    return Email(std::move(parts));
}

// The encrypter's payload of `plaintext`, as a queue producer would have sealed it.
std::string sealed_text(const MailApp& mail, std::string_view plaintext) {
    // Uses the MailApp's own app config, so Email::open in that app can decrypt the result.
    auto encrypter = crypt::Encrypter::from_config(mail.app.config().app);
    return *encrypter->encrypt_string(plaintext);
}

TEST(EmailWireForm, OpensWhatTheFormAllows) {
    MailApp mail;
    const std::string members(kMembers);
    std::string thirteen = R"(["m1",{"email":"a@x.test"},[],[],[],[],"",null,"t",[],[],[],{}])";
    struct Case {
        std::string label;
        std::string plaintext;
        bool opens;
    };
    // A duplicate key, a missing field, a wrong array length, a header that isn't a pair and an
    // unknown attachment source all fail. Null bodies and unknown keys are accepted.
    const std::vector<Case> cases = {
        {"the object form", "{" + members + "}", true},
        {"null bodies and an unknown key", "{" + members + R"(,"html":null,"text":null,"extra":[1,{"a":2}]})", true},
        {"the array of thirteen", thirteen, true},
        {"an array of twelve", R"(["m1",{"email":"a@x.test"},[],[],[],[],"",null,"t",[],[],[]])", false},
        {"an array of fourteen", R"(["m1",{"email":"a@x.test"},[],[],[],[],"",null,"t",[],[],[],{},1])", false},
        {"a doubled subject", "{" + members + R"(,"subject":"again"})", false},
        {"no to", R"({"id":"m1","from":{"email":"a@x.test"},"reply_to":[],"cc":[],"bcc":[],"subject":"",)"
                  R"("attachments":[],"headers":[],"tags":[],"options":{}})", false},
        {"a header of three", R"({"id":"m1","from":{"email":"a@x.test"},"reply_to":[],"to":[],"cc":[],"bcc":[],)"
                              R"("subject":"","attachments":[],"headers":[["a","b","c"]],"tags":[],"options":{}})", false},
        {"an attachment of an unknown kind", R"({"id":"m1","from":{"email":"a@x.test"},"reply_to":[],"to":[],"cc":[],)"
                                             R"("bcc":[],"subject":"","attachments":[{"source":{"from":"file"}}],)"
                                             R"("headers":[],"tags":[],"options":{}})", false},
        {"not JSON", "{", false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.label);
        auto opened = mail.app.sync([&] { return Email::open(sealed_text(mail, item.plaintext)); });
        if (item.opens) {
            ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
            EXPECT_EQ(opened->id(), "m1");
        } else {
            ASSERT_FALSE(opened.has_value());
            // Every malformed plaintext yields the same message as a bad ciphertext, so the error
            // doesn't say which part was wrong.
            EXPECT_EQ(opened.error().to_string(), "Could not decrypt the data.");
        }
    }
    auto both = mail.app.sync([&] { return Email::open(sealed_text(mail, "{" + members + "}")); });
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(both->html(), std::nullopt);
    EXPECT_EQ(both->text(), std::nullopt);
    EXPECT_EQ(both->headers(), (std::vector<Pair>{{"X-A", "1"}, {"X-A", "2"}}));
}

TEST(EmailWireForm, SealsAndOpensAnEqualRecord) {
    MailApp mail;
    Email email = sample_email();
    auto opened = mail.app.sync([&]() -> Result<Email> {
        auto sealed = email.seal();
        if (!sealed) return std::unexpected(std::move(sealed).error());
        return Email::open(*sealed);
    });
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    EXPECT_EQ(*opened, email);

    // A second app with a different key must reject the payload with a MAC error.
    MailApp other([](config::Config& config) { config.app.key = fakes::app_key('o'); });
    auto sealed = mail.app.sync([&] { return email.seal(); });
    ASSERT_TRUE(sealed.has_value());
    auto foreign = other.app.sync([&] { return Email::open(*sealed); });
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(foreign.error().to_string(), "The MAC is invalid.");
}

TEST(EmailOptions, ReadsAnOptionOnEachCall) {
    Email email = sample_email();
    // option<T> converts the stored JSON when called: a present option converts, and an absent one
    // is a successful nullopt.
    auto topic = email.option<resend::Topic>();
    ASSERT_TRUE(topic.has_value());
    EXPECT_EQ(*topic, resend::Topic{"t1"});
    auto absent = email.option<resend::Template>();
    ASSERT_TRUE(absent.has_value());
    EXPECT_EQ(*absent, std::nullopt);

    Parts parts = email.parts();
    // A string where an object is expected fails with status 500, and the message names the option
    // key.
    parts.options["resend.topic"] = json::Value("t1");
    auto wrong = Email(std::move(parts)).option<resend::Topic>();
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().status(), 500);
    EXPECT_TRUE(wrong.error().to_string().starts_with("couldn't read the transport option `resend.topic`: invalid type"))
        << wrong.error().to_string();
}

// 2 in to + 1 in cc + 3 in bcc = 6; the five reply-to addresses and the sender are not counted.
TEST(EmailRecipients, CountsToCcAndBccOnly) { EXPECT_EQ(sample_email().recipient_count(), 6); }

}  // namespace
}  // namespace halvern::mail::email
