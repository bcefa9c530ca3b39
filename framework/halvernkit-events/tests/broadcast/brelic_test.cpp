/*
 * Drives the Brelic client and the delivery job against the test server over loopback. The tests
 * check the shape of signed requests, channel batching, which statuses count as refusals,
 * timeouts, and connection lookup at handling time. Each test runs coroutines through an
 * application whose configuration holds a brelic connection to the server, signing with the same
 * secret the server checks.
 */
#include <halvern/broadcast/brelic.hpp>
#include <halvern/broadcast/delivery.hpp>
#include <halvern/clock/clock.hpp>
#include <halvern/config/broadcasting.hpp>

#include <halvern/testkit/brelic_server.hpp>
#include "support/event_app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace halvern::broadcast {
namespace {

using testkit::BrelicServer;
using Query = std::vector<std::pair<std::string, std::string>>;

config::broadcasting::BrelicConnection connection_to(const BrelicServer& server) {
    // Signs with the secret the test servers are built with. The one-second timeout is the limit
    // that the slow-answer test exceeds.
    config::broadcasting::BrelicConnection connection{"app1", "K", "secret"};
    connection.endpoint = server.endpoint();
    connection.timeout = config::env::Seconds(1);
    return connection;
}

// An application whose brelic connection reaches `server`, with its clock frozen at 1700000000.
testkit::App app_for(const BrelicServer& server) {
    config::Config config;
    config.broadcasting.connections["brelic"] = connection_to(server);
    testkit::App app = event::fakes::event_app({}, std::move(config));
    // Freezing the clock fixes auth_timestamp, and with it the expected signature.
    app.freeze_at(clock::Instant(std::chrono::seconds(1700000000)));
    return app;
}

task::Task<Result<>> send_now(config::broadcasting::BrelicConnection connection, Message message) {
    auto sending = brelic::send(connection, message);
    co_return co_await std::move(sending);
}

// For example, channels(3) gives c0, c1 and c2.
std::vector<std::string> channels(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("c" + std::to_string(i));
    return names;
}

TEST(BrelicClient, SignsEachRequestAsTheServerChecksIt) {
    BrelicServer server("secret");
    auto app = app_for(server);
    ASSERT_TRUE(app.run(send_now(connection_to(server), Message{"e", {"a"}, "{}", std::nullopt})));
    auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].answered, 200);
    EXPECT_EQ(received[0].method, "POST");
    // The path carries app1 from the connection, and the query is compared in the order the client
    // sent it.
    EXPECT_EQ(received[0].path, "/apps/app1/events");
    EXPECT_EQ(received[0].query,
              (Query{{"auth_key", "K"},
                     {"auth_timestamp", "1700000000"},
                     {"auth_version", "1.0"},
                     {"body_md5", "26decf294e47037c3dc66ae3038b3275"},
                     {"auth_signature", "a6421ccfea1f47643e27ae430f347edf6447cd94cbf7825c8f4f3996948c3d83"}}));
    // data is sent as a JSON string, not as an embedded object.
    EXPECT_EQ(received[0].body, R"({"name":"e","channels":["a"],"data":"{}"})");
    EXPECT_EQ(received[0].content_type, "application/json");
}

TEST(BrelicClient, SendsTheSocketLastAndIgnoresTrailingSlashes) {
    BrelicServer server("secret");
    auto app = app_for(server);
    auto connection = connection_to(server);
    // Two extra slashes on the endpoint still give the same path.
    connection.endpoint += "//";
    ASSERT_TRUE(app.run(send_now(connection, Message{"e", {"a", "b"}, R"({"x":1})", "1.2"})));
    // No channels, no request.
    ASSERT_TRUE(app.run(send_now(connection, Message{"e", {}, "{}", std::nullopt})));
    auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].answered, 200);
    EXPECT_EQ(received[0].path, "/apps/app1/events");
    // socket_id follows data as the last field.
    EXPECT_EQ(received[0].body, R"({"name":"e","channels":["a","b"],"data":"{\"x\":1}","socket_id":"1.2"})");
}

TEST(BrelicClient, PublishesAtMostAHundredChannelsARequestAndStopsAtARefusal) {
    BrelicServer server("secret");
    auto app = app_for(server);
    ASSERT_TRUE(app.run(send_now(connection_to(server), Message{"e", channels(250), "{}", std::nullopt})));
    auto received = server.received();
    ASSERT_EQ(received.size(), 3u);
    std::vector<std::size_t> sizes;
    // Each body has one comma between adjacent channels plus two between its fields, so the comma
    // count minus one is the channel count. A batch of 100 channels gives 99 + 2 = 101 commas,
    // hence 100.
    for (const auto& request : received) sizes.push_back(std::count(request.body.begin(), request.body.end(), ',') - 1);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
    // The second batch starts at c100 and the third at c200.
    EXPECT_NE(received[1].body.find(R"("c100")"), std::string::npos);
    EXPECT_NE(received[2].body.find(R"(["c200",)"), std::string::npos);

    BrelicServer refusing("secret");
    auto refused_app = app_for(refusing);
    // The second batch is refused with 403, so the third batch is never sent.
    refusing.script({{200}, {403}});
    auto refused = refused_app.run(send_now(connection_to(refusing), Message{"e", channels(250), "{}", std::nullopt}));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().to_string().starts_with("Brelic refused the broadcast with HTTP 403"))
        << refused.error().to_string();
    EXPECT_TRUE(brelic::is_refusal(refused.error()));
    EXPECT_EQ(refusing.received().size(), 2u);
}

TEST(BrelicClient, AnAnswerSlowerThanTheTimeoutIsASendFailure) {
    BrelicServer server("secret");
    auto app = app_for(server);
    // The 1500 ms delay exceeds the connection's one-second timeout.
    server.script({{200, std::chrono::milliseconds(1500)}});
    auto failed = app.run(send_now(connection_to(server), Message{"e", {"a"}, "{}", std::nullopt}));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().to_string().starts_with("couldn't send the broadcast to Brelic: "))
        << failed.error().to_string();
    // A timeout is a send failure, not a refusal, so Delivery::handle returns it instead of
    // failing without retry.
    EXPECT_FALSE(brelic::is_refusal(failed.error()));
}

struct RecordingAttempt final : DeliveryAttempt {
    std::optional<error::Error> failed;
    // Keeps the error the job gives up with, so a test can tell a refusal from a returned error.
    void fail_without_retry(error::Error error) override { failed = std::move(error); }
};

task::Task<Result<>> handle(Delivery delivery, RecordingAttempt& attempt) {
    auto handling = Delivery::handle(std::move(delivery), attempt);
    co_return co_await std::move(handling);
}

TEST(DeliveryJob, FailsWithoutRetryOnlyWhenTheServerRefusesForGood) {
    struct Case {
        int status;
        bool refused;
    };
    // 422 and 401 are refusals the job gives up on; 408, 409, 429 and 503 come back as errors. The
    // requests are signed correctly, so the scripted status is the one answered.
    const Case cases[] = {{422, true}, {401, true}, {408, false}, {409, false}, {429, false}, {503, false}};
    for (const Case& c : cases) {
        BrelicServer server("secret");
        auto app = app_for(server);
        server.script({{c.status}});
        RecordingAttempt attempt;
        auto handled = app.run(handle(Delivery{"brelic", Message{"e", {"a"}, "{}", std::nullopt}}, attempt));
        EXPECT_EQ(handled.has_value(), c.refused) << c.status;
        EXPECT_EQ(attempt.failed.has_value(), c.refused) << c.status;
        // handle sends exactly once; it never retries by itself.
        EXPECT_EQ(server.received().size(), 1u) << c.status;
    }
}

TEST(DeliveryJob, RetriesWhenTheServerCantBeReachedOrTheConnectionIsGone) {
    config::broadcasting::BrelicConnection unreachable{"app1", "K", "secret"};
    {
        BrelicServer closed("secret");
        unreachable.endpoint = closed.endpoint();
    }
    config::Config config;
    config.broadcasting.connections["brelic"] = unreachable;
    testkit::App app = event::fakes::event_app({}, std::move(config));
    RecordingAttempt attempt;
    auto failed = app.run(handle(Delivery{"brelic", Message{"e", {"a"}, "{}", std::nullopt}}, attempt));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().to_string().starts_with("couldn't send the broadcast to Brelic"));
    EXPECT_FALSE(attempt.failed);

    // "removed" isn't in this configuration, so handle fails with status 500 before sending
    // anything.
    auto gone = app.run(handle(Delivery{"removed", Message{"e", {"a"}, "{}", std::nullopt}}, attempt));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().status(), 500);
    EXPECT_EQ(gone.error().to_string(), "broadcast connection `removed` isn't configured");
    EXPECT_FALSE(attempt.failed);
}

}  // namespace
}  // namespace halvern::broadcast
