/*
 * Tests the MailManager and its mailers: which mailers the default config builds, and how a
 * registered driver replaces the built-in of the same name and is built on send. It also covers
 * what the log mailer writes at each trace level, that a failing attachment stops a send before
 * the transport, and how a failover mailer tries its members in order. Scripted transports replay
 * fixed outcomes and count their sends, and serving wraps one in a driver that can fail its first
 * builds.
 */
#include "support/mail_app.hpp"

#include <halvern/mail/mail_manager.hpp>
#include <halvern/trace/capture.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace halvern::mail {
namespace {

using config::mail::CustomTransport;
using config::mail::FailoverTransport;
using config::mail::MailTransport;
using fakes::MailApp;
using transport::SentMail;

// Answers each send with the next of its outcomes ("" for an error), counting the sends.
class Scripted final : public transport::Transport {
public:
    explicit Scripted(std::vector<std::optional<std::string>> outcomes) : outcomes_(std::move(outcomes)) {}
    task::Task<Result<SentMail>> send(const email::Email&) const override {
        // at() throws once more sends arrive than outcomes were scripted, so an extra send can't
        // pass silently.
        const std::size_t index = sends_++;
        const std::optional<std::string>& outcome = outcomes_.at(index);
        if (!outcome) co_return std::unexpected(error::Error::msg("provider down"));
        co_return SentMail{*outcome};
    }
    // Public so the tests can read how many times send ran.
    mutable std::atomic<std::size_t> sends_{0};

private:
    std::vector<std::optional<std::string>> outcomes_;
};

drivers::MailDriver serving(std::shared_ptr<Scripted> transport, std::shared_ptr<std::atomic<int>> builds,
                            int failures = 0) {
    return [transport, builds, failures](drivers::MailerContext mailer, container::services::Builder)
               -> task::Task<Result<std::shared_ptr<transport::Transport>>> {
        // fetch_add returns the previous count, so with failures = 1 build 0 fails and build 1
        // onward succeed.
        if (builds->fetch_add(1) < failures) co_return std::unexpected(error::Error::msg("no credentials for " + mailer.name));
        co_return transport;
    };
}

email::Email logged_email(std::vector<attachment::Attachment> attachments = {}) {
    email::Parts parts;
    parts.id = "m1";
    // A display name with a comma checks that the log quotes it.
    parts.from = address::Address("a@x.test").with_name("Ann, A");
    parts.to = {address::Address("b@x.test").with_name("Bo"), address::Address("c@x.test")};
    parts.bcc = {address::Address("d@x.test")};
    parts.subject = "Hello";
    parts.text = "reset: https://x.test/reset/secret";
    parts.html = "<p>reset</p>";
    parts.attachments = std::move(attachments);
    return email::Email(std::move(parts));
}

// Flattens the mail target's events to "level message" so their order can be compared.
std::vector<std::string> messages(const trace::fakes::Capture& capture) {
    std::vector<std::string> out;
    for (const auto& event : capture.events("halvern::mail")) {
        out.push_back(std::string(trace::level_name(event.level)) + " " + event.message());
    }
    return out;
}

TEST(MailManager, BuildsTheDefaultMailersSharingTheFailoverMembers) {
    MailApp mail;
    MailManager manager = MailManager::from_config(mail.app.config().mail, {}, mail.app.services().handle());
    std::vector<std::string> names;
    for (const auto& [name, mailer] : manager.mailers()) names.push_back(name + ":" + mailer.transport_name());
    // Mailers are listed in name order, each with its transport name.
    EXPECT_EQ(names, (std::vector<std::string>{"failover:failover", "log:log", "resend:resend", "ses:ses"}));
    EXPECT_EQ(manager.default_mailer(), "log");
    auto missing = manager.mailer("nope");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().to_string(), "mailer `nope` isn't defined");
    EXPECT_EQ(missing.error().status(), 500);
}

TEST(MailManager, ADriverReplacesTheBuiltInOfItsNameAndIsBuiltOnFirstSend) {
    MailApp mail([](config::Config& config) { config.mail.mailers.insert_or_assign("api", MailTransport{CustomTransport{"api"}}); });
    auto transport = std::make_shared<Scripted>(std::vector<std::optional<std::string>>{"p1", "p2"});
    auto builds = std::make_shared<std::atomic<int>>(0);
    drivers::MailDrivers registered;
    registered.register_driver("api", serving(transport, builds, 1));
    registered.register_driver("ses", serving(transport, builds));
    MailManager manager = MailManager::from_config(mail.app.config().mail, registered, mail.app.services().handle());
    // No driver is built when the manager is constructed.
    EXPECT_EQ(builds->load(), 0);
    const Mailer* api = *manager.mailer("api");
    // The first send meets the one scripted build failure, and the next send builds again and
    // succeeds.
    auto failed = mail.run(api->send(logged_email()));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().to_string(), "failed to create mailer `api`: no credentials for api");
    auto sent = mail.run(api->send(logged_email()));
    ASSERT_TRUE(sent.has_value()) << sent.error().to_string();
    EXPECT_EQ(sent->provider_message_id, "p1");
    EXPECT_EQ(mail.run((*manager.mailer("ses"))->send(logged_email()))->provider_message_id, "p2");
    // Three builds in all: api's failed one, api's successful one and ses's. ses uses the
    // registered driver instead of the built-in and shares the same Scripted transport, hence p2.
    EXPECT_EQ(builds->load(), 3);
}

TEST(Mailer, LogsWithoutTheBodiesAtInfo) {
    MailApp mail;
    MailManager manager = MailManager::from_config(mail.app.config().mail, {}, mail.app.services().handle());
    trace::fakes::Capture capture;
    auto sent = mail.run((*manager.mailer("log"))->send(logged_email({attachment::Attachment::from_bytes("x")})));
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(*sent, SentMail{});
    EXPECT_EQ(messages(capture), (std::vector<std::string>{"info Mail logged", "debug Mail logged text",
                                                           "debug Mail logged HTML", "debug Mail sent"}));
    auto events = capture.events("halvern::mail");
    const auto& logged = events[0];
    // The comma-bearing name is quoted, an empty cc is logged as an empty string, and attachments
    // are logged as a count.
    EXPECT_EQ(logged.field("from"), trace::Value(std::string(R"("Ann, A" <a@x.test>)")));
    EXPECT_EQ(logged.field("to"), trace::Value(std::string("Bo <b@x.test>, c@x.test")));
    EXPECT_EQ(logged.field("cc"), trace::Value(std::string()));
    EXPECT_EQ(logged.field("attachments"), trace::Value(std::uint64_t{1}));
    // The info event never carries the text body; the text appears only in the debug event.
    for (const auto& field : logged.fields) EXPECT_NE(field.name, "text");
    EXPECT_EQ(events[1].field("text"), trace::Value(std::string("reset: https://x.test/reset/secret")));
    EXPECT_EQ(events[3].field("provider_id"), trace::Value(trace::Empty{}));
    // Every event runs inside the one mail span, which holds eight fields.
    ASSERT_EQ(logged.spans, std::vector<std::string>{"mail"});
    EXPECT_EQ(logged.span_fields[0].size(), 8u);
}

TEST(Mailer, StopsAtTheFirstAttachmentThatFailsWithoutCallingTheTransport) {
    MailApp mail([](config::Config& config) { config.mail.mailers.insert_or_assign("api", MailTransport{CustomTransport{"api"}}); });
    auto transport = std::make_shared<Scripted>(std::vector<std::optional<std::string>>{"p1"});
    drivers::MailDrivers registered;
    registered.register_driver("api", serving(transport, std::make_shared<std::atomic<int>>(0)));
    MailManager manager = MailManager::from_config(mail.app.config().mail, registered, mail.app.services().handle());
    trace::fakes::Capture capture;
    auto sent = mail.run((*manager.mailer("api"))->send(logged_email({attachment::Attachment::from_bytes("x"),
                                                                 attachment::Attachment::from_path("gone.txt")})));
    ASSERT_FALSE(sent.has_value());
    EXPECT_TRUE(sent.error().to_string().starts_with("couldn't read the attachment")) << sent.error().to_string();
    // There are no sends and no mail events: the attachment failure comes before the transport and
    // before any logging.
    EXPECT_EQ(transport->sends_.load(), 0u);
    EXPECT_TRUE(messages(capture).empty());
}

struct FailoverCase {
    std::string label;
    std::vector<std::optional<std::string>> first;
    std::vector<std::optional<std::string>> second;
    std::optional<std::string> provider_id;
    std::vector<std::string> events;
};

TEST(Mailer, FailsOverInOrderWithOneWarningPerFailedMember) {
    // Each member is scripted with one outcome per send it should get; nullopt means that send
    // fails.
    const std::vector<FailoverCase> cases = {
        {"the first member sends", {"p1"}, {}, "p1", {"debug Mail sent"}},
        {"the second member sends", {std::nullopt}, {"p2"}, "p2", {"warn Mailer failed, trying the next one", "debug Mail sent"}},
        {"every member fails", {std::nullopt}, {std::nullopt}, std::nullopt,
         {"warn Mailer failed, trying the next one", "warn Mailer failed, trying the next one"}},
    };
    for (const FailoverCase& item : cases) {
        SCOPED_TRACE(item.label);
        MailApp mail([](config::Config& config) {
            config.mail.mailers.insert_or_assign("one", MailTransport{CustomTransport{"one"}});
            config.mail.mailers.insert_or_assign("two", MailTransport{CustomTransport{"two"}});
            config.mail.mailers.insert_or_assign("both", MailTransport{FailoverTransport{{"one", "two"}}});
        });
        auto first = std::make_shared<Scripted>(item.first);
        auto second = std::make_shared<Scripted>(item.second);
        drivers::MailDrivers registered;
        registered.register_driver("one", serving(first, std::make_shared<std::atomic<int>>(0)));
        registered.register_driver("two", serving(second, std::make_shared<std::atomic<int>>(0)));
        MailManager manager = MailManager::from_config(mail.app.config().mail, registered, mail.app.services().handle());
        EXPECT_EQ((*manager.mailer("both"))->transport_name(), "failover");
        trace::fakes::Capture capture;
        auto sent = mail.run((*manager.mailer("both"))->send(logged_email()));
        EXPECT_EQ(messages(capture), item.events);
        if (item.provider_id) {
            ASSERT_TRUE(sent.has_value());
            EXPECT_EQ(sent->provider_message_id, item.provider_id);
            const auto events = capture.events("halvern::mail");
            const auto& last = events.back();
            EXPECT_EQ(last.field("mailer"), trace::Value(std::string("both")));
            EXPECT_EQ(last.field("provider_id"), trace::Value(*item.provider_id));
            // The failover mailer's own span holds the send's figures and the provider's id.
            ASSERT_EQ(last.span_fields.size(), 1u);
            std::map<std::string, trace::Value> span;
            for (const auto& field : last.span_fields[0]) span.insert_or_assign(std::string(field.name), field.value);
            EXPECT_EQ(span.at("mail.mailer"), trace::Value(std::string("both")));
            EXPECT_EQ(span.at("mail.transport"), trace::Value(std::string("failover")));
            // Three recipients: b and c in to, plus d in bcc.
            EXPECT_EQ(span.at("mail.recipients"), trace::Value(std::int64_t{3}));
            EXPECT_EQ(span.at("mail.provider.message_id"), trace::Value(*item.provider_id));
        } else {
            ASSERT_FALSE(sent.has_value());
            // When every member fails, the caller gets the member error's text.
            EXPECT_EQ(sent.error().to_string(), "provider down");
        }
        for (const auto& event : capture.events("halvern::mail")) {
            if (event.level != trace::Level::warn) continue;
            EXPECT_EQ(event.field("failover"), trace::Value(std::string("both")));
            EXPECT_EQ(event.spans, std::vector<std::string>{"mail"});
        }
        // Total sends equal the outcomes scripted, so each member is tried once at most, and no
        // member after a success is tried.
        EXPECT_EQ(first->sends_.load() + second->sends_.load(), item.first.size() + item.second.size());
    }
}

}  // namespace
}  // namespace halvern::mail
