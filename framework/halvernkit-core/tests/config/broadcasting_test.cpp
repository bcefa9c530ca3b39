/*
 * Tests the broadcasting section and the Brelic server section read from the environment. Covered
 * are the default connections and how the Brelic endpoint is built from host, port and scheme. Bad
 * values are recorded as problems. A case table checks each rule a Brelic connection is validated
 * against.
 */
#include <halvern/config/brelic.hpp>
#include <halvern/config/broadcasting.hpp>

#include "config/support.hpp"

#include <gtest/gtest.h>

namespace halvern::config {
namespace {

using broadcasting::BrelicConnection;
using test::env_of;
using test::fresh;
using test::messages;

// Expected messages shared by several cases.
constexpr std::string_view kIdMessage =
    "Brelic requires an application ID containing only ASCII letters, digits, underscores, or hyphens";
constexpr std::string_view kOriginMessage =
    "Brelic endpoint must be an HTTP or HTTPS origin without credentials, path, query, or fragment";

// A connection that passes validation; each case then changes it in one way.
BrelicConnection valid_connection() { return BrelicConnection("app-1_x", "key", "secret"); }

TEST(Broadcasting, DefaultsToDiscardAndRefusesTheEmptyBrelicConnection) {
    auto env = env_of({});
    const auto section = broadcasting::Broadcasting::from_env(env);
    EXPECT_EQ(section.default_, "discard");
    // Three connections are configured; connection() fails for any other name.
    EXPECT_EQ(section.connections.size(), 3u);
    // connection() validates the Brelic entry, so its empty application ID comes back as the ID
    // message.
    EXPECT_EQ(section.connection("brelic").error(), kIdMessage);
    EXPECT_TRUE(std::holds_alternative<broadcasting::LogConnection>(section.connection("log")->get()));
    EXPECT_TRUE(std::holds_alternative<broadcasting::DiscardConnection>(section.connection("discard")->get()));
    EXPECT_EQ(section.connection("pusher").error(), "broadcast connection `pusher` isn't configured");
    EXPECT_EQ(section, broadcasting::Broadcasting{});
}

TEST(Broadcasting, BuildsTheBrelicEndpoint) {
    auto env = env_of({{"BRELIC_HOST", "::1"}, {"BRELIC_PORT", "6001"}, {"BRELIC_SCHEME", "https"},
                       {"BRELIC_APP_ID", "id"}, {"BRELIC_APP_KEY", "k"}, {"BRELIC_APP_SECRET", "s"},
                       {"BROADCAST_CONNECTION", "brelic"}, {"BROADCAST_QUEUE", "broadcasts"}});
    const auto section = broadcasting::Broadcasting::from_env(env);
    const auto& brelic = std::get<BrelicConnection>(section.connections.at("brelic"));
    // An IPv6 host is bracketed, and the port and scheme come from their keys.
    EXPECT_EQ(brelic.endpoint, "https://[::1]:6001");
    EXPECT_EQ(brelic.app_id, "id");
    EXPECT_EQ(section.default_, "brelic");
    EXPECT_EQ(section.queue, "broadcasts");
    // None of these keys sets a queue connection, so it stays empty.
    EXPECT_EQ(section.queue_connection, std::nullopt);
    EXPECT_TRUE(section.connection("brelic"));

    // With only the host set, the scheme defaults to http and the port to 8080.
    EXPECT_EQ(std::get<BrelicConnection>(broadcasting::Broadcasting::from_env(fresh(env_of({{"BRELIC_HOST", "10.0.0.2"}})))
                                             .connections.at("brelic"))
                  .endpoint,
              "http://10.0.0.2:8080");
}

TEST(Broadcasting, RecordsABadPortAndKeeps8080) {
    auto env = env_of({{"BRELIC_PORT", "http"}});
    const auto section = broadcasting::Broadcasting::from_env(env);
    // A port that fails to parse keeps 8080 and records the parse message.
    EXPECT_EQ(std::get<BrelicConnection>(section.connections.at("brelic")).endpoint, "http://localhost:8080");
    EXPECT_EQ(messages(env), std::vector<std::string>{
                                 "`BRELIC_PORT` is set to `http`, which is invalid: invalid digit found in string"});
}

TEST(BrelicConnection, ChecksInOrder) {
    struct Case {
        std::string name;
        void (*change)(BrelicConnection&);
        std::optional<std::string> message;
    };
    // Each case changes one field of a valid connection and expects that field's message, or none.
    // A port, even 443 with https, is accepted, and so is a lone trailing slash. A zero timeout
    // and the largest value are both refused.
    const std::vector<Case> cases{
        {"Valid", [](BrelicConnection&) {}, std::nullopt},
        {"DotInId", [](BrelicConnection& c) { c.app_id = "a.b"; }, std::string(kIdMessage)},
        {"NoSecret", [](BrelicConnection& c) { c.secret.clear(); }, "Brelic requires an application key and secret"},
        {"NotAUrl", [](BrelicConnection& c) { c.endpoint = "not a url"; }, "Brelic requires a valid HTTP or HTTPS origin"},
        {"Path", [](BrelicConnection& c) { c.endpoint = "http://localhost:8080/api"; }, std::string(kOriginMessage)},
        {"Query", [](BrelicConnection& c) { c.endpoint = "http://localhost:8080?a=1"; }, std::string(kOriginMessage)},
        {"Fragment", [](BrelicConnection& c) { c.endpoint = "http://localhost#x"; }, std::string(kOriginMessage)},
        {"User", [](BrelicConnection& c) { c.endpoint = "http://user@localhost"; }, std::string(kOriginMessage)},
        {"Scheme", [](BrelicConnection& c) { c.endpoint = "ftp://localhost"; }, std::string(kOriginMessage)},
        {"HttpsWithPort", [](BrelicConnection& c) { c.endpoint = "https://ws.example.com:443"; }, std::nullopt},
        {"TrailingSlash", [](BrelicConnection& c) { c.endpoint = "https://ws.example.com/"; }, std::nullopt},
        {"ZeroTimeout", [](BrelicConnection& c) { c.timeout = env::Seconds(0); },
         "Brelic requires a finite, nonzero request timeout"},
        {"EndlessTimeout", [](BrelicConnection& c) { c.timeout = env::Seconds(UINT64_MAX); },
         "Brelic requires a finite, nonzero request timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new valid connection, so changes never add up.
        BrelicConnection connection = valid_connection();
        c.change(connection);
        EXPECT_EQ(connection.validate(), c.message);
    }
}

TEST(Brelic, EmptyEnvironmentServesNoApplications) {
    auto env = env_of({{"BRELIC_SERVER_TLS_KEY", "/k.pem"}});
    const auto section = brelic::Brelic::server_from_env(env);
    EXPECT_EQ(section.host, "0.0.0.0");
    EXPECT_EQ(section.port, 8080);
    EXPECT_EQ(section.path, "");
    EXPECT_EQ(section.max_request_size, 10000u);
    // A TLS key without a certificate leaves tls unset.
    EXPECT_EQ(section.tls, std::nullopt);
    EXPECT_TRUE(section.apps.empty());
}

TEST(Brelic, AnApplicationIdAloneGivesTheDefaultLimits) {
    auto env = env_of({{"BRELIC_APP_ID", "id"}, {"BRELIC_APP_RATE_LIMIT_MAX_ATTEMPTS", "many"},
                       {"BRELIC_SERVER_TLS_CERT", "/c.pem"}});
    const auto section = brelic::Brelic::server_from_env(env);
    ASSERT_EQ(section.apps.size(), 1u);
    // An ID alone gives an app with an empty key and secret, every origin allowed, and client
    // events accepted from members.
    EXPECT_EQ(section.apps[0], brelic::BrelicApp("id", "", ""));
    EXPECT_EQ(section.apps[0].allowed_origins, std::vector<std::string>{"*"});
    EXPECT_EQ(section.apps[0].accept_client_events_from, brelic::ClientEvents::members);
    // A certificate alone sets tls, with no key.
    EXPECT_EQ(section.tls, (brelic::Tls{"/c.pem", std::nullopt}));
    EXPECT_TRUE(env.problems().empty());  // the rate-limit keys aren't read while limiting is off
}

TEST(Brelic, ReadsTheApplicationsLimits) {
    auto env = env_of({{"BRELIC_APP_ID", "id"}, {"BRELIC_APP_RATE_LIMITING_ENABLED", "true"},
                       {"BRELIC_APP_RATE_LIMIT_MAX_ATTEMPTS", "5"}, {"BRELIC_APP_RATE_LIMIT_TERMINATE", "yes"},
                       {"BRELIC_APP_ALLOWED_ORIGINS", "https://a.test, https://b.test"},
                       {"BRELIC_APP_PING_INTERVAL", "15"}, {"BRELIC_APP_MAX_CONNECTIONS", "100"},
                       {"BRELIC_APP_ACCEPT_CLIENT_EVENTS_FROM", "all"}});
    const auto app = brelic::Brelic::server_from_env(env).apps.at(0);
    // The 60-second window is the default, as no key here sets it; terminate "yes" reads as true.
    EXPECT_EQ(app.rate_limit, (brelic::RateLimit{5, env::Seconds(60), true}));
    EXPECT_EQ(app.allowed_origins, (std::vector<std::string>{"https://a.test", "https://b.test"}));
    EXPECT_EQ(app.ping_interval, env::Seconds(15));
    EXPECT_EQ(app.max_connections, 100u);
    EXPECT_EQ(app.accept_client_events_from, brelic::ClientEvents::all);
}

TEST(Brelic, ClientEventsAreMatchedExactly) {
    auto env = env_of({{"BRELIC_APP_ID", "id"}, {"BRELIC_APP_ACCEPT_CLIENT_EVENTS_FROM", "All"}});
    // Only the lowercase "all" matches; "All" falls back to members and records the accepted
    // values.
    EXPECT_EQ(brelic::Brelic::server_from_env(env).apps.at(0).accept_client_events_from, brelic::ClientEvents::members);
    EXPECT_EQ(messages(env), std::vector<std::string>{"`BRELIC_APP_ACCEPT_CLIENT_EVENTS_FROM` is set to `All`, which "
                                                      "is invalid: expected `all`, `members`, or `none`"});
}

}  // namespace
}  // namespace halvern::config
