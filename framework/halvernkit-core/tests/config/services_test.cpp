// The small sections of outside services and framework stores.
#include <halvern/config/cloud.hpp>
#include <halvern/config/features.hpp>
#include <halvern/config/inertia.hpp>
#include <halvern/config/redis.hpp>
#include <halvern/config/slack.hpp>
#include <halvern/config/sms.hpp>
#include <halvern/config/social.hpp>
#include <halvern/config/workflow.hpp>

#include "config/support.hpp"

#include <gtest/gtest.h>

namespace halvern::config {
namespace {

using test::env_of;
using test::fresh;
using test::messages;

// A provider needs both NAME_CLIENT_ID and NAME_CLIENT_SECRET. ONLY has no secret, "_CLIENT_ID"
// has an empty name, lowercase suffixes do not match, and an id of "null" is skipped, all without
// any problem. "MiCrOsOfT" is stored as "microsoft" but "ÉCOLE" as "École", so only ASCII letters
// are lowercased. The redirect URI is optional.
TEST(Social, FindsProvidersByTheirClientIds) {
    auto env = env_of({{"GITHUB_CLIENT_ID", "gh"}, {"GITHUB_CLIENT_SECRET", "ghs"},
                       {"GOOGLE_CLIENT_ID", "null"}, {"GOOGLE_CLIENT_SECRET", "gs"},
                       {"ONLY_CLIENT_ID", "x"},
                       {"_CLIENT_ID", "x"}, {"_CLIENT_SECRET", "y"},
                       {"lower_client_id", "x"}, {"lower_client_secret", "y"},
                       {"MiCrOsOfT_CLIENT_ID", "ms"}, {"MiCrOsOfT_CLIENT_SECRET", "mss"},
                       {"MiCrOsOfT_REDIRECT_URI", "https://j.test/cb"},
                       {"ÉCOLE_CLIENT_ID", "e"}, {"ÉCOLE_CLIENT_SECRET", "f"}});
    const auto social = social::Social::from_env(env);
    EXPECT_EQ(social.providers,
              (std::map<std::string, social::Provider>{
                  {"github", {"gh", "ghs", std::nullopt}},
                  {"microsoft", {"ms", "mss", "https://j.test/cb"}},
                  {"École", {"e", "f", std::nullopt}}}));
    EXPECT_EQ(social.microsoft_tenant, "common");
    EXPECT_EQ(social.github_url, "https://github.com");
    EXPECT_TRUE(env.problems().empty());
}

TEST(Social, ReadsTheOriginAndTenant) {
    // No CLIENT_ID keys are present, so there are no providers, while the GitHub origin and the
    // tenant are still read.
    const auto social = social::Social::from_env(fresh(env_of({{"GITHUB_URL", "https://git.corp"}, {"MICROSOFT_TENANT", "t"}})));
    EXPECT_EQ(social.github_url, "https://git.corp");
    EXPECT_EQ(social.microsoft_tenant, "t");
    EXPECT_TRUE(social.providers.empty());
}

TEST(Slack, FallsBackToTheOauthToken) {
    // SLACK_BOT_TOKEN wins when both tokens are set. With neither set, bot_token is nullopt and
    // the timeout defaults to 10 seconds.
    EXPECT_EQ(slack::Slack::from_env(fresh(env_of({{"SLACK_BOT_USER_OAUTH_TOKEN", "b"}}))).bot_token, "b");
    EXPECT_EQ(slack::Slack::from_env(fresh(env_of({{"SLACK_BOT_TOKEN", "a"}, {"SLACK_BOT_USER_OAUTH_TOKEN", "b"}}))).bot_token,
              "a");
    const auto slack = slack::Slack::from_env(fresh(env_of({{"SLACK_SIGNING_SECRET", "s"}})));
    EXPECT_EQ(slack.bot_token, std::nullopt);
    EXPECT_EQ(slack.signing_secret, "s");
    EXPECT_EQ(slack.timeout, env::Seconds(10));
}

TEST(Sms, DefaultsToTheLogSender) {
    const auto sms = sms::Sms::from_env(fresh(env_of({})));
    EXPECT_EQ(sms, sms::Sms{});
    EXPECT_EQ(sms.default_, "log");
    // Two senders are defined by default, and telnyx starts with an empty key.
    EXPECT_EQ(sms.senders.size(), 2u);
    EXPECT_EQ(std::get<sms::TelnyxSender>(sms.senders.at("telnyx")).api_key, "");
}

TEST(Sms, ReadsTheTelnyxSender) {
    // TELNYX_KEY is preferred over TELNYX_API_KEY, which is used only when it stands alone.
    // base_url keeps its default.
    auto both = sms::Sms::from_env(fresh(env_of({{"TELNYX_KEY", "first"}, {"TELNYX_API_KEY", "second"},
                                           {"TELNYX_MESSAGING_PROFILE_ID", "p"}, {"SMS_FROM", "+15550100"}})));
    const auto& telnyx = std::get<sms::TelnyxSender>(both.senders.at("telnyx"));
    EXPECT_EQ(telnyx.api_key, "first");
    EXPECT_EQ(telnyx.messaging_profile_id, "p");
    EXPECT_EQ(telnyx.base_url, "https://api.telnyx.com");
    EXPECT_EQ(both.from, "+15550100");
    auto second = sms::Sms::from_env(fresh(env_of({{"TELNYX_API_KEY", "second"}})));
    EXPECT_EQ(std::get<sms::TelnyxSender>(second.senders.at("telnyx")).api_key, "second");
}

TEST(Sms, AnUnknownSenderIsAnInternalError) {
    // SMS_SENDER is stored without checking. The unknown name surfaces only when sender() looks it
    // up, as an error with status 500. A known name gives a wrapper whose get() yields the sender
    // variant.
    const auto sms = sms::Sms::from_env(fresh(env_of({{"SMS_SENDER", "twilio"}})));
    EXPECT_EQ(sms.default_, "twilio");
    auto missing = sms.sender("twilio");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().status(), 500);
    EXPECT_EQ(fmt::format("{}", missing.error()), "SMS sender `twilio` isn't defined");
    ASSERT_TRUE(sms.sender("log"));
    EXPECT_TRUE(std::holds_alternative<sms::LogSender>(sms.sender("log")->get()));
}

TEST(Workflow, ReadsTheDefaultStoreAndTheDatabaseConnection) {
    // DB_WORKFLOW_CONNECTION sets only the database store's connection, and the table names keep
    // their defaults.
    const auto workflow = workflow::Workflow::from_env(fresh(env_of({{"DB_WORKFLOW_CONNECTION", "runs"}})));
    const auto& database = std::get<workflow::WorkflowDatabaseStore>(workflow.stores.at("database"));
    EXPECT_EQ(database.connection, "runs");
    EXPECT_EQ(database.runs_table, "workflow_runs");
    EXPECT_EQ(database.attributes_table, "workflow_attributes");
    EXPECT_TRUE(std::holds_alternative<workflow::WorkflowMemoryStore>(workflow.stores.at("memory")));

    // WORKFLOW_STORE changes the default store name while leaving the store map equal to the
    // defaults.
    const auto memory = workflow::Workflow::from_env(fresh(env_of({{"WORKFLOW_STORE", "memory"}})));
    EXPECT_EQ(memory.default_, "memory");
    EXPECT_EQ(memory.stores, workflow::Workflow{}.stores);
}

TEST(Features, ParsesTheStoreName) {
    // Store names are lowercased. "memory" maps to its own kind, while an unrecognised "Redis"
    // becomes a custom store named "redis". The table and connection are read alongside.
    EXPECT_EQ(features::Features::from_env(fresh(env_of({{"FEATURE_STORE", "MEMORY"}}))).store.kind,
              features::FeatureStore::Kind::memory);
    const auto custom = features::Features::from_env(fresh(env_of({{"FEATURE_STORE", "Redis"}, {"DB_FEATURE_TABLE", "flags"},
                                                             {"DB_FEATURE_CONNECTION", "main"}})));
    EXPECT_EQ(custom.store, (features::FeatureStore{features::FeatureStore::Kind::custom, "redis"}));
    EXPECT_EQ(custom.table, "flags");
    EXPECT_EQ(custom.connection, "main");
    EXPECT_EQ(fmt::format("{}", features::parse_store("").error()), "`` isn't one of: a feature store name");
    EXPECT_EQ(features::Features::from_env(fresh(env_of({}))), features::Features{});
}

TEST(Features, AnEmptyStoreNameIsAProblemOfTheEnvironment) {
    // An empty value and a pair of empty double or single quotes all report the same message with
    // the value shown as ``. The quotes are removed before parsing, and the store keeps its
    // default.
    for (const char* value : {"", "\"\"", "''"}) {
        SCOPED_TRACE(value);
        auto env = env_of({{"FEATURE_STORE", value}});
        EXPECT_EQ(features::Features::from_env(env).store, features::FeatureStore{});
        EXPECT_EQ(env.problems(),
                  (std::vector<env::NamedProblem>{
                      {"FEATURE_STORE",
                       "`FEATURE_STORE` is set to ``, which is invalid: `` isn't one of: a feature store name"}}));
    }
}

TEST(Redis, UsesTheDatabaseNumbersUnlessTheUrlSelectsOne) {
    // Without REDIS_URL, REDIS_DB and REDIS_CACHE_DB set the two connections' database numbers.
    auto env = env_of({{"REDIS_DB", "3"}, {"REDIS_CACHE_DB", "4"}});
    const auto numbered = redis::Redis::from_env(env);
    EXPECT_EQ(numbered.connections.at("default").database, 3u);
    EXPECT_EQ(numbered.connections.at("cache").database, 4u);
    EXPECT_EQ(numbered.connections.at("cache").url, "redis://127.0.0.1:6379");

    // A database counts as selected by a non-empty path after the port or by a db query parameter.
    // A bare trailing slash or unparsable text does not count.
    const std::vector<std::pair<std::string, bool>> urls{
        {"redis://cache.internal:6379/2", true}, {"redis://cache.internal:6379/", false},
        {"redis://cache.internal:6379", false},  {"unix:///run/redis.sock?db=2", true},
        {"unix:///run/redis.sock", false},       {"not a url", false}};
    // When the URL selects a database, both numbers are left unset and REDIS_DB is never read, so
    // its "x" gives no problem. Otherwise "x" is refused once and the numbers stay at 0 and 1.
    for (const auto& [url, selects] : urls) {
        SCOPED_TRACE(url);
        EXPECT_EQ(redis::selects_database(url), selects);
        auto with_url = env_of({{"REDIS_URL", url}, {"REDIS_DB", "x"}});
        const auto section = redis::Redis::from_env(with_url);
        EXPECT_EQ(section.connections.at("default").url, url);
        EXPECT_EQ(section.connections.at("default").database, selects ? std::nullopt : std::optional<std::uint32_t>(0));
        EXPECT_EQ(section.connections.at("cache").database, selects ? std::nullopt : std::optional<std::uint32_t>(1));
        EXPECT_EQ(with_url.problems().size(), selects ? 0u : 1u);  // REDIS_DB is read only when needed
    }
    EXPECT_EQ(redis::Redis::from_env(fresh(env_of({}))), redis::Redis{});
}

TEST(CloudAndInertia, ReadTheirOneSetting) {
    // The log socket has a default unix socket and takes HALVERN_CLOUD_LOG_SOCKET when it is set.
    EXPECT_EQ(cloud::Cloud::from_env(fresh(env_of({}))).log_socket, "unix:///tmp/cloud-init.sock");
    EXPECT_EQ(cloud::Cloud::from_env(fresh(env_of({{"HALVERN_CLOUD_LOG_SOCKET", "tcp://127.0.0.1:9"}}))).log_socket,
              "tcp://127.0.0.1:9");
    // INERTIA_SSR accepts "On" as true. An unparsable value leaves ssr false and records one
    // problem.
    EXPECT_TRUE(inertia::Inertia::from_env(fresh(env_of({{"INERTIA_SSR", "On"}}))).ssr);
    auto env = env_of({{"INERTIA_SSR", "sometimes"}});
    EXPECT_FALSE(inertia::Inertia::from_env(env).ssr);
    EXPECT_EQ(env.problems().size(), 1u);
}

}  // namespace
}  // namespace halvern::config
