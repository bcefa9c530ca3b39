/*
 * Tests that Mail::from_env builds a Mail section from the environment. It starts from defaults:
 * the "log" mailer and four named transports, with failover trying resend and then ses. It then
 * reads the sender, AWS credentials and per-transport settings, taking strings as given without
 * checking them. Transports live in a map keyed by name, and each one's kind is a variant that
 * tests unpack with std::get.
 */
#include <halvern/config/mail.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace halvern::config::mail {
namespace {

using Vars = std::map<std::string, std::string>;

// Reaches the ses transport's settings. at throws std::out_of_range if the name is missing, and
// std::get throws std::bad_variant_access if the kind differs, so either case fails the test.
const SesSettings& ses(const Mail& mail) { return std::get<SesSettings>(mail.mailers.at("ses").kind); }

TEST(MailSection, EmptyEnvironmentGivesDefaults) {
    env::Reading env;
    Mail mail = Mail::from_env(env);
    EXPECT_EQ(mail, Mail{});
    EXPECT_EQ(mail.mailer, "log");
    EXPECT_EQ(mail.from.email, kDefaultFromAddress);
    EXPECT_EQ(mail.from.name, "Halvern");
    std::vector<std::string> names;
    // std::map iterates keys in sorted order, so the expected names are alphabetical. Each key is
    // paired with its transport's as_str to show that the key and the kind agree.
    for (const auto& [name, transport] : mail.mailers) names.push_back(name + ":" + std::string(transport.as_str()));
    EXPECT_EQ(names, (std::vector<std::string>{"failover:failover", "log:log", "resend:resend", "ses:ses"}));
    EXPECT_EQ(std::get<FailoverTransport>(mail.mailers.at("failover").kind).mailers,
              (std::vector<std::string>{"resend", "ses"}));
    const auto& resend = std::get<ResendSettings>(mail.mailers.at("resend").kind);
    EXPECT_EQ(resend.api_key, "");
    EXPECT_EQ(resend.timeout, std::chrono::seconds(10));
    EXPECT_EQ(ses(mail), SesSettings{});
    EXPECT_TRUE(env.problems().empty());
}

// APP_NAME names the sender only when MAIL_FROM_NAME is absent. Once both are set, MAIL_FROM_NAME
// wins.
TEST(MailSection, NamesTheSender) {
    env::Reading app(Vars{{"APP_NAME", "Journal"}});
    EXPECT_EQ(Mail::from_env(app).from.name, "Journal");
    env::Reading both(Vars{{"APP_NAME", "Journal"}, {"MAIL_FROM_NAME", "Editors"}, {"MAIL_FROM_ADDRESS", "ed@j.test"}});
    EXPECT_EQ(Mail::from_env(both).from, Address("ed@j.test").with_name("Editors"));
}

// Credentials appear only when both the key id and the secret are set; a session token with only
// the key id is not enough. The token is an optional third part.
TEST(MailSection, ReadsCredentialsOnlyWithKeyAndSecret) {
    env::Reading key_only(Vars{{"AWS_ACCESS_KEY_ID", "AKID"}, {"AWS_SESSION_TOKEN", "tok"}});
    EXPECT_EQ(ses(Mail::from_env(key_only)).credentials, std::nullopt);

    env::Reading both(Vars{{"AWS_ACCESS_KEY_ID", "AKID"}, {"AWS_SECRET_ACCESS_KEY", "shh"}});
    EXPECT_EQ(ses(Mail::from_env(both)).credentials, (AwsCredentials{"AKID", "shh", std::nullopt}));

    env::Reading all(Vars{{"AWS_ACCESS_KEY_ID", "AKID"}, {"AWS_SECRET_ACCESS_KEY", "shh"}, {"AWS_SESSION_TOKEN", "tok"}});
    EXPECT_EQ(ses(Mail::from_env(all)).credentials, (AwsCredentials{"AKID", "shh", "tok"}));
}

// "postal" names no defined transport, yet no problem is recorded. Every value is stored exactly
// as given.
TEST(MailSection, ReadsMailerSettingsWithoutChecking) {
    env::Reading env(Vars{{"MAIL_MAILER", "postal"},
                      {"MAIL_QUEUE", "mail"},
                      {"MAIL_QUEUE_CONNECTION", "redis"},
                      {"MAIL_LOGO_URL", "https://j.test/logo.png"},
                      {"RESEND_API_KEY", "re_123"},
                      {"AWS_DEFAULT_REGION", "eu-west-1"},
                      {"AWS_ENDPOINT_URL_SESV2", "http://127.0.0.1:4566"},
                      {"SES_CONFIGURATION_SET", "journal"}});
    Mail mail = Mail::from_env(env);
    EXPECT_EQ(mail.mailer, "postal");
    EXPECT_EQ(mail.queue, "mail");
    EXPECT_EQ(mail.queue_connection, "redis");
    EXPECT_EQ(mail.logo_url, "https://j.test/logo.png");
    EXPECT_EQ(std::get<ResendSettings>(mail.mailers.at("resend").kind).api_key, "re_123");
    EXPECT_EQ(ses(mail).region, "eu-west-1");
    EXPECT_EQ(ses(mail).endpoint, "http://127.0.0.1:4566");
    EXPECT_EQ(ses(mail).configuration_set, "journal");
    EXPECT_EQ(mail.mailers.at("log").as_str(), "log");
    EXPECT_EQ(std::get<FailoverTransport>(mail.mailers.at("failover").kind).mailers,
              (std::vector<std::string>{"resend", "ses"}));
    EXPECT_TRUE(env.problems().empty());
}

}  // namespace
}  // namespace halvern::config::mail
