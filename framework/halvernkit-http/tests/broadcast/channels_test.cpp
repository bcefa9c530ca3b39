/*
 * Tests broadcast channels. It covers name checks that count the kind prefix, pattern registration
 * and segment-by-segment matching with captured parameters, and the `/broadcasting/auth` endpoint.
 * The endpoint tests cover refusing malformed form bodies, signing private and presence channels
 * with the default connection's key and secret, keeping the session's flash, and passing channel
 * parameters and handler errors through.
 */
#include <halvern/broadcast/channel.hpp>
#include <halvern/broadcast/channels.hpp>
#include <halvern/config/config.hpp>
#include <halvern/context/context.hpp>
#include <halvern/crypt/hmac.hpp>
#include <halvern/http/uri.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/json/write.hpp>
#include <halvern/session/session.hpp>
#include <halvern/panic.hpp>
#include <halvern/routing/params.hpp>
#include <halvern/testkit/app.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace halvern::broadcast::channels {
namespace {

using http::request::Request;
using http::response::Response;

TEST(ChannelName, AllowsTheSevenPunctuationMarksUpTo200BytesWithItsPrefix) {
    struct Case {
        std::string name;
        bool valid;
    };
    // "private-" is 8 bytes, so 192 letters make 200 bytes and pass, while 193 make 201 and fail.
    // A space, a slash and the non-ASCII "ü" are all refused.
    std::vector<Case> cases = {
        {"a", true},          {"", false},         {std::string(192, 'a'), true}, {std::string(193, 'a'), false},
        {"a b", false},       {"a/b", false},      {"ü", false},                  {"A-z_0=9@,.;", true},
    };
    // Each allowed mark alone after a letter, e.g. "a@", is valid too.
    for (char c : std::string("_-=@,.;")) cases.push_back({std::string("a") + c, true});
    for (const Case& c : cases) {
        auto channel = Channel::private_(c.name);
        EXPECT_EQ(channel.has_value(), c.valid) << c.name;
        if (channel) { EXPECT_EQ(channel->full_name(), "private-" + c.name); }
    }
    // 200 bytes with the prefix pass, 201 don't; a public name has no prefix to count.
    EXPECT_TRUE(Channel::public_(std::string(200, 'a')));
    auto refused = Channel::presence("a b");
    ASSERT_FALSE(refused);
    // A refused name is a 500 error whose message shows the full prefixed name.
    EXPECT_EQ(refused.error().status(), 500);
    EXPECT_EQ(refused.error().to_string(),
              "the broadcast channel `presence-a b` must contain ASCII letters, digits, or _ - = @ , . ;, up to 200 "
              "bytes including its prefix");
}

TEST(ChannelPattern, MatchesSegmentForSegmentAndCapturesParameters) {
    Channels channels;
    channels.private_("orders.{id}", []() -> task::Task<bool> { co_return true; });
    channels.private_("chat.{room}.{user}", []() -> task::Task<bool> { co_return true; });
    channels.private_("example-channel", []() -> task::Task<bool> { co_return true; });
    struct Case {
        const char* name;
        std::optional<Captured> captured;
    };
    // Literal segments match case-sensitively, and the segment counts must be equal. `{id}`
    // captures the whole segment, so "orders.42" captures id "42".
    const Case cases[] = {
        {"orders.42", Captured{{"id", "42"}}},
        {"orders.42.x", std::nullopt},
        {"orders.", std::nullopt},  // an empty segment captures nothing
        {"orders", std::nullopt},
        {"Orders.42", std::nullopt},
        {"chat.general.7", Captured{{"room", "general"}, {"user", "7"}}},
        {"example-channel", Captured{}},
        {"example-channel.x", std::nullopt},
    };
    for (const Case& c : cases) {
        auto found = channels.find(ChannelKind::Private, c.name);
        ASSERT_EQ(found.has_value(), c.captured.has_value()) << c.name;
        if (found) { EXPECT_EQ(found->second, *c.captured) << c.name; }
    }
    // Registrations are kept per kind, so a private pattern isn't found when looking up presence.
    EXPECT_FALSE(channels.find(ChannelKind::Presence, "orders.42"));
}

TEST(ChannelPattern, RegistrationPanicsOnBadOrDuplicatePatterns) {
    // A shared handler that answers Allowed; these cases only check whether add panics.
    auto yes = std::make_shared<const std::function<task::Task<Result<Answer>>(Request)>>(
        [](Request) -> task::Task<Result<Answer>> { co_return Answer(Allowed{}); });
    struct Case {
        const char* pattern;
        const char* panic;
    };
    // Refused: a duplicate pattern, a repeated parameter, an empty or hyphenated parameter name, a
    // space in a segment and an empty segment, each with its exact panic text.
    const Case cases[] = {
        {"room", "duplicate broadcast channel pattern `room`"},
        {"a.{id}.{id}", "duplicate broadcast channel parameter `id`"},
        {"a.{}", "invalid broadcast channel parameter ``"},
        {"a.{b-c}", "invalid broadcast channel parameter `b-c`"},
        {"a b.{id}", "invalid broadcast channel pattern `a b.{id}`"},
        {"a..b", "invalid broadcast channel pattern `a..b`"},
    };
    for (const Case& c : cases) {
        // A fresh set for each case, with "room" registered as both private and presence, so the
        // first case clashes only with the private one.
        Channels channels;
        channels.add(ChannelKind::Private, "room", yes);
        channels.add(ChannelKind::Presence, "room", yes);  // another kind: no clash
        try {
            channels.add(ChannelKind::Private, c.pattern, yes);
            ADD_FAILURE() << c.pattern << " didn't panic";
        } catch (const PanicException& panic) {
            EXPECT_EQ(panic.message(), c.panic);
        }
    }
}

// The endpoint, inside an application whose default connection is `connection`.
struct Endpoint {
    // Shared across posts, so a test registers its handlers once and then posts several bodies.
    std::shared_ptr<Channels> channels = std::make_shared<Channels>();
    std::string connection = "brelic";
    // When set, it is put in the request's extensions as its session.
    std::optional<session::Session> session;

    Response post(const std::string& body) const {
        // Each post builds a fresh config and app. The default connection is `connection`, and
        // only "brelic" is configured, with key "K" and secret "secret".
        config::Config config;
        config.broadcasting.default_ = connection;
        config.broadcasting.connections["brelic"] = config::broadcasting::BrelicConnection{"app1", "K", "secret"};
        testkit::App app(std::move(config));
        http::headers::HeaderMap headers;
        headers.append("content-type", "application/x-www-form-urlencoded");
        Request request("POST", *http::uri::Uri::parse("/broadcasting/auth"), std::move(headers), body);
        if (session) request.extensions().insert(*session);
        return app.run(authorize(std::move(request), channels));
    }
};

std::string message_of(const Response& response) {
    // Errors travel as an error::Error in the response extensions; when one is present its text is
    // used, otherwise the body.
    return response.extensions().get<error::Error>() ? response.extensions().get<error::Error>()->to_string()
                                                      : response.body();
}

TEST(AuthorizationEndpoint, RefusesMalformedRequestsWith400And403) {
    Endpoint endpoint;
    endpoint.channels->private_("example-channel", []() -> task::Task<bool> { co_return true; });
    const std::string socket_message = "A broadcast socket ID must have the form `digits.digits`.";
    struct Case {
        std::string body;
        int status;
        std::string message;
    };
    // A missing or array-form socket_id, a socket id that isn't digits.digits or is too long, a
    // missing channel_name, an empty name after the prefix, "a+b" (a space once form-decoded) and
    // a 193-letter name all give 400. Names without a registration that allows them give 403.
    const std::vector<Case> cases = {
        {"", 400, "Broadcast authorization requires a `socket_id` string."},
        {"socket_id[]=1", 400, "Broadcast authorization requires a `socket_id` string."},
        {"socket_id=1.2.3", 400, socket_message},
        {"socket_id=a.1", 400, socket_message},
        {"socket_id=1.", 400, socket_message},
        {"socket_id=.2", 400, socket_message},
        {"socket_id=" + std::string(100, '1') + "." + std::string(100, '2'), 400, socket_message},
        {"socket_id=1.2", 400, "Broadcast authorization requires a `channel_name` string."},
        {"socket_id=1.2&channel_name=private-", 400, "Invalid broadcast channel name."},
        {"socket_id=1.2&channel_name=private-a+b", 400, "Invalid broadcast channel name."},
        {"socket_id=1.2&channel_name=private-" + std::string(193, 'a'), 400, "Invalid broadcast channel name."},
        {"socket_id=1.2&channel_name=example-channel", 403, ""},
        {"socket_id=1.2&channel_name=private-encrypted-example-channel", 403, ""},
        {"socket_id=1.2&channel_name=presence-example-channel", 403, ""},
        {"socket_id=1.2&channel_name=private-nope", 403, ""},
    };
    for (const Case& c : cases) {
        Response response = endpoint.post(c.body);
        EXPECT_EQ(response.status(), c.status) << c.body;
        // Every response, refused or not, carries this header.
        EXPECT_EQ(response.headers().get("cache-control").value_or(""), "no-store, private") << c.body;
        // An empty expected message skips the body check, as in the 403 cases.
        if (!c.message.empty()) { EXPECT_EQ(message_of(response), c.message) << c.body; }
    }
    // Socket ids that pass.
    for (const char* socket : {"1.2", "123456.7890"}) {
        EXPECT_EQ(endpoint.post(std::string("socket_id=") + socket + "&channel_name=private-example-channel").status(),
                  200)
            << socket;
    }
}

TEST(AuthorizationEndpoint, SignsThePrivateChannelWithTheConnectionsKeyAndSecret) {
    Endpoint endpoint;
    endpoint.channels->private_("example-channel", []() -> task::Task<bool> { co_return true; });
    Response response = endpoint.post("socket_id=123.456&channel_name=private-example-channel");
    ASSERT_EQ(response.status(), 200);
    // The expected auth is "key:hex", where the hex is HMAC-SHA256 with the secret over
    // "socket_id:channel_name"; the next check recomputes it.
    EXPECT_EQ(response.body(), R"({"auth":"K:1f9c979cc976f8701e77050b77143f14fd5137ba755ba88fbc47fb178789478e"})");
    EXPECT_EQ(crypt::hmac::sha256_hex("secret", {"123.456:private-example-channel"}),
              "1f9c979cc976f8701e77050b77143f14fd5137ba755ba88fbc47fb178789478e");
    // Only a brelic connection can sign.
    endpoint.connection = "log";
    // A configured connection that isn't brelic refuses with 403. An unknown connection name is a
    // 500 error that names it.
    EXPECT_EQ(endpoint.post("socket_id=123.456&channel_name=private-example-channel").status(), 403);
    endpoint.connection = "nope";
    Response unconfigured = endpoint.post("socket_id=123.456&channel_name=private-example-channel");
    EXPECT_EQ(unconfigured.status(), 500);
    EXPECT_EQ(message_of(unconfigured), "broadcast connection `nope` isn't configured");
}

TEST(AuthorizationEndpoint, KeepsTheSessionsFlashForTheNextRequest) {
    Endpoint endpoint;
    endpoint.channels->private_("example-channel", []() -> task::Task<bool> { co_return true; });
    // Runs once for a valid request and once for a malformed one ("socket_id=1"), with a fresh
    // session each time.
    for (const char* body : {"socket_id=123.456&channel_name=private-example-channel", "socket_id=1"}) {
        SCOPED_TRACE(body);
        // Before the request, "status" and "errors" are old flash data, and "errors" is also new.
        endpoint.session = *session::Session::make(
            std::string(40, 's'),
            json::parse(R"({"_token":"t","status":"saved","_flash":{"old":["status","errors"],"new":["errors"]}})")->as_object(),
            false);
        endpoint.post(body);
        // After either request, old is empty and its keys have moved to new, so the flashed values
        // stay for the next request.
        EXPECT_EQ(json::write(*endpoint.session->get_value("_flash")), R"({"old":[],"new":["errors","status"]})");
        EXPECT_EQ(endpoint.session->get<std::string>("status"), "saved");
    }
}

TEST(AuthorizationEndpoint, SignsAPresenceMembersChannelData) {
    Endpoint endpoint;
    auto member = std::make_shared<const std::function<task::Task<Result<Answer>>(Request)>>(
        [](Request) -> task::Task<Result<Answer>> {
            json::Object info;
            info.insert_or_assign("name", json::Value(std::string("Ann")));
            co_return Answer(PresenceMember{"7", json::Value(std::move(info))});
        });
    endpoint.channels->add(ChannelKind::Presence, "room", member);
    // The same pattern is also registered as private, where it refuses, to show that the two kinds
    // are checked separately.
    endpoint.channels->private_("room", []() -> task::Task<bool> { co_return false; });
    Response response = endpoint.post("socket_id=123.456&channel_name=presence-room");
    ASSERT_EQ(response.status(), 200);
    // channel_data holds the member's id and info as a JSON string, next to the auth value.
    EXPECT_EQ(response.body(),
              R"({"auth":"K:2786ad75fe0ddeac76b40a6f0f93341f0a6ff95244ac7bc43f6c02d302218211",)"
              R"("channel_data":"{\"user_id\":\"7\",\"user_info\":{\"name\":\"Ann\"}}"})");
    // The private registration of the same pattern refuses.
    EXPECT_EQ(endpoint.post("socket_id=123.456&channel_name=private-room").status(), 403);
}

TEST(AuthorizationEndpoint, HandsTheChannelsParametersAndErrorsThrough) {
    Endpoint endpoint;
    // The `{id}` capture reaches the handler as std::int64_t. 42 allows (200), 41 refuses (403),
    // and 13 returns an error whose 409 status reaches the response, still with the no-store
    // header.
    endpoint.channels->private_("orders.{id}",
                                [](routing::params::Params<std::int64_t> id) -> task::Task<Result<bool>> {
                                    if (*id == 13) co_return std::unexpected(error::Error::with_status(409, std::string("taken")));
                                    co_return *id == 42;
                                });
    EXPECT_EQ(endpoint.post("socket_id=1.2&channel_name=private-orders.42").status(), 200);
    EXPECT_EQ(endpoint.post("socket_id=1.2&channel_name=private-orders.41").status(), 403);
    Response failed = endpoint.post("socket_id=1.2&channel_name=private-orders.13");
    EXPECT_EQ(failed.status(), 409);
    EXPECT_EQ(failed.headers().get("cache-control").value_or(""), "no-store, private");
}

}  // namespace
}  // namespace halvern::broadcast::channels
