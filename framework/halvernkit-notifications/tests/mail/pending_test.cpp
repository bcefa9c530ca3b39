/*
 * Tests the queued mail job Deliver in three ways: its registration, decoding its JSON job data,
 * and how handling a job settles each outcome. The handling test gives one MailApp an extra
 * "strict" mailer whose driver refuses every send. It seals emails under that app's key and under
 * a second app's key, then runs Deliver::handle once per case, each time with a fresh Attempt.
 * Every case checks the returned error text and whether the attempt ended up asking to fail
 * without retry.
 */
#include "support/mail_app.hpp"

#include <halvern/json/parse.hpp>
#include <halvern/mail/mail_manager.hpp>
#include <halvern/mail/pending.hpp>
#include <halvern/queue/attempt.hpp>
#include <halvern/queue/delivery.hpp>
#include <halvern/queue/job.hpp>
#include <halvern/queue/job_traits.hpp>
#include <halvern/queue/payload.hpp>
#include <halvern/type_name.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::mail::pending {
namespace {

using config::mail::CustomTransport;
using config::mail::MailTransport;
using fakes::MailApp;

TEST(Deliver, IsRegisteredWithTheDeliveryOptions) {
    // The job is looked up by its versioned name string; the C++ type name it maps to is checked
    // on the next lines.
    auto found = queue::job::find_registered("halvern.mail.deliver.v1");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ((*found)->type_name(), "halvern::mail::pending::Deliver");
    auto options = (*found)->options();
    // tries_ is optional, so an unset value fails the test just as a wrong count does.
    EXPECT_EQ(options.tries_, std::optional<std::uint32_t>(3));
    // Both the order and the values of the backoff steps are compared: 10 s first, then 60 s.
    EXPECT_EQ(options.backoff_, (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(10), std::chrono::seconds(60)}));
}

TEST(Deliver, DecodesTheJobData) {
    struct Case {
        std::string data;
        std::optional<Deliver> decoded;
        std::string error;
    };
    // An unknown member ("extra") is ignored, and the array form is read positionally as mailer
    // then email. The error cases cover a missing field, an array that is too short and a number
    // where a string belongs.
    const std::vector<Case> cases = {
        {R"({"email":"e","mailer":"log","extra":1})", Deliver{"log", "e"}, ""},
        {R"(["resend","e"])", Deliver{"resend", "e"}, ""},
        {R"({"mailer":"log"})", std::nullopt, "missing field `email`"},
        {R"(["log"])", std::nullopt, "struct Deliver with 2 elements"},
        {R"({"mailer":1,"email":"e"})", std::nullopt, "invalid type"},
    };
    MailApp mail;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.data);
        // decode yields a task, so it is run inside the app; json::parse is dereferenced unchecked
        // because every case string is valid JSON.
        auto decoded = mail.run(queue::job::JobTraits<Deliver>::decode(*json::parse(item.data)));
        if (item.decoded) {
            // The streamed text is only built when the assertion fails, so error() is never read
            // from a decoded value.
            ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
            EXPECT_EQ(*decoded, *item.decoded);
        } else {
            ASSERT_FALSE(decoded.has_value());
            // The expected text only has to appear somewhere in the message, so the decoder may
            // add context around it.
            EXPECT_NE(decoded.error().to_string().find(item.error), std::string::npos) << decoded.error().to_string();
        }
    }
}

// A driver whose every send is refused for good.
drivers::MailDriver refusing() {
    // Refusing's send fails with queue::delivery::Refused. The "strict" case shows this is handled
    // as success, with a FailWithoutRetry request left on the attempt.
    struct Refusing final : transport::Transport {
        task::Task<Result<transport::SentMail>> send(const email::Email&) const override {
            co_return std::unexpected(error::Error::make(queue::delivery::Refused{"address unknown"}));
        }
    };
    // The driver is a factory: each build ignores the context and services and returns a new
    // Refusing.
    return [](drivers::MailerContext, container::services::Builder) -> task::Task<Result<std::shared_ptr<transport::Transport>>> {
        co_return std::make_shared<Refusing>();
    };
}

TEST(Deliver, SettlesEachOutcome) {
    // "strict" is configured as a CustomTransport naming the driver, so MailManager::from_config
    // resolves it through the registered drivers.
    MailApp mail([](config::Config& config) { config.mail.mailers.insert_or_assign("strict", MailTransport{CustomTransport{"strict"}}); });
    // The second app differs only in its key, so anything it seals fails to open in the first app.
    MailApp other([](config::Config& config) { config.app.key = fakes::app_key('o'); });
    drivers::MailDrivers registered;
    registered.register_driver("strict", refusing());
    mail.app.insert(std::make_shared<MailManager>(MailManager::from_config(mail.app.config().mail, registered, mail.app.services().handle())));
    email::Parts parts;
    parts.id = "m1";
    parts.from = address::Address("a@x.test");
    // The path names a file that isn't there, yet sealing still succeeds (asserted below). The
    // read failure surfaces only when the job is handled.
    parts.attachments = {attachment::Attachment::from_path("gone.txt")};
    auto sealed = mail.app.sync([] {
        email::Parts plain;
        plain.id = "m1";
        plain.from = address::Address("a@x.test");
        return email::Email(std::move(plain)).seal();
    });
    auto with_missing_file = mail.app.sync([&] { return email::Email(parts).seal(); });
    auto foreign = other.app.sync([] {
        email::Parts plain;
        plain.id = "m1";
        plain.from = address::Address("a@x.test");
        return email::Email(std::move(plain)).seal();
    });
    ASSERT_TRUE(sealed && with_missing_file && foreign);
    struct Case {
        Deliver job;
        std::string error;  // empty: success
        // Whether the attempt ends holding a FailWithoutRetry request.
        bool failed_without_retry;
    };
    // The "nope" plus foreign case reports the MAC error, not the undefined mailer, so the sealed
    // email is opened before the mailer is resolved. "strict" returns success even though the send
    // was refused.
    const std::vector<Case> cases = {
        {{"log", *sealed}, "", false},
        {{"strict", *sealed}, "", true},
        {{"ses", *sealed}, "mailer `ses` needs the `ses` feature", false},
        {{"nope", *sealed}, "mailer `nope` isn't defined", false},
        {{"nope", *foreign}, "The MAC is invalid.", false},
        {{"log", *with_missing_file}, "couldn't read the attachment", false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.job.mailer + " " + item.error);
        queue::payload::Payload payload;
        // A fresh Attempt per case keeps one case's request from carrying into the next.
        auto attempt = std::make_shared<queue::attempt::Attempt>(payload, "halvern.mail.deliver.v1",
                                                                 queue::payload::AttemptInfo{"database", "default", 1});
        auto handled = mail.run(Deliver::handle(item.job, attempt));
        if (item.error.empty()) {
            EXPECT_TRUE(handled.has_value()) << handled.error().to_string();
        } else {
            ASSERT_FALSE(handled.has_value());
            // Only the start of the message is fixed, so trailing detail may vary.
            EXPECT_TRUE(handled.error().to_string().starts_with(item.error)) << handled.error().to_string();
        }
        // A request holding any other alternative counts as false here, the same as no request at
        // all.
        auto state = attempt->take_state();
        EXPECT_EQ(state.request.has_value() && std::holds_alternative<queue::attempt::FailWithoutRetry>(*state.request),
                  item.failed_without_retry);
    }
}

}  // namespace
}  // namespace halvern::mail::pending
