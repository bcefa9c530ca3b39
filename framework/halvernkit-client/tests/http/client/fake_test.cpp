#include <halvern/http/client.hpp>

#include "support/http/client/send.hpp"
#include "support/http/client/client_app.hpp"
#include <halvern/testkit/test_server.hpp>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
namespace client = halvern::http::client;
using client::Client;
using client::Response;
using client::fake::FakeResponse;
using client::fake::Fakes;
using client::fake::RecordedRequest;
using client::fake::ResponseSequence;
using halvern::task::Task;
using halvern::testing_client::send;
using halvern::testing_client::client_app;
using halvern::testing_client::fakes_of;
using halvern::testkit::App;


std::vector<client::fake::Recording> recordings(const client::fake::FakeStack::Installed& installed) {
    std::lock_guard lock(installed.entry()->mutex);
    return installed.entry()->recording.recordings;
}

TEST(UrlMatches, MatchesTheEndOfTheUrl) {
    struct Case {
        std::string_view pattern, url;
        bool matches;
    };
    const Case cases[] = {
        {"api.example.com/users", "https://api.example.com/users", true},
        {"api.example.com/users", "https://api.example.com/users/", true},
        {"api.example.com/users", "https://api.example.com/users?page=2", false},
        {"https://api.example.com/*", "https://api.example.com/a/b?c=d", true},
        {"***/users", "https://h/users", true},
        {"/Users", "https://h/users", false},
        {"*", "anything", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + std::string(c.url));
        EXPECT_EQ(client::fake::url_matches(c.pattern, c.url), c.matches);
    }
}

TEST(Fakes, AnswersByTheFirstMatchingPatternAndRecords) {
    App app = client_app();
    auto installed = fakes_of(app).install(Fakes{}
                                            .with("h/users*", FakeResponse::fixed(201, "first"))
                                            .with("h/users/7", FakeResponse::fixed(202, "second")));
    auto first = app.run(send(Client::make().post("http://h/users/7?x=1").body("b", "text/plain")));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status(), 201);
    EXPECT_EQ(first->url(), "http://h/users/7?x=1");
    auto unmatched = app.run(send(Client::make().get("http://other/")));
    ASSERT_TRUE(unmatched);
    EXPECT_EQ(unmatched->status(), 200);
    EXPECT_EQ(unmatched->body(), "");
    auto recorded = recordings(installed);
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].request.method, "POST");
    EXPECT_EQ(std::get<std::string>(recorded[0].request.body), "b");
    EXPECT_EQ(recorded[0].response->body(), "first");
}

TEST(Fakes, ResolvesSequencesAndCallbacksUntilAnAnswer) {
    App app = client_app();
    auto inner = ResponseSequence::of({FakeResponse::fixed(200, "inner")});
    auto outer = ResponseSequence::of({FakeResponse::sequence(inner),
                                       FakeResponse::callback([](const RecordedRequest& request) {
                                           return FakeResponse::fixed(200, "called for " + request.method);
                                       })});
    auto dry = ResponseSequence::of({FakeResponse::fixed(200, "once")});
    auto refilled = ResponseSequence::of({});
    refilled->when_empty(FakeResponse::fixed(204));
    auto installed = fakes_of(app).install(Fakes{}
                                            .with("/nested", FakeResponse::sequence(outer))
                                            .with("/dry", FakeResponse::sequence(dry))
                                            .with("/refilled", FakeResponse::sequence(refilled))
                                            .with("/down", FakeResponse::connection_failure()));
    EXPECT_EQ(app.run(send(Client::make().get("http://h/nested")))->body(), "inner");
    EXPECT_EQ(app.run(send(Client::make().get("http://h/nested")))->body(), "called for GET");
    EXPECT_EQ(app.run(send(Client::make().get("http://h/dry")))->body(), "once");
    auto exhausted = app.run(send(Client::make().get("http://u:p@h/dry")));
    ASSERT_FALSE(exhausted);
    EXPECT_EQ(exhausted.error().to_string(),
              "the fake response sequence for GET http://h/dry has no responses left: add more, or one to give `when_empty`");
    EXPECT_FALSE(exhausted.error().invalid()->is_stray());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(app.run(send(Client::make().get("http://h/refilled")))->status(), 204);
    auto down = app.run(send(Client::make().get("http://h/down")));
    EXPECT_EQ(down.error().to_string(), "the HTTP request to http://h/down failed: the connection failed (faked)");
    EXPECT_EQ(down.error().connection()->kind, "_OTHER");
    EXPECT_FALSE(down.error().connection()->timeout);
    auto recorded = recordings(installed);
    ASSERT_EQ(recorded.size(), 8u);
    EXPECT_FALSE(recorded[3].response.has_value());
    EXPECT_FALSE(recorded[7].response.has_value());
}

TEST(Fakes, RefusesStrayRequestsWithoutRecordingThem) {
    App app = client_app();
    auto installed = fakes_of(app).install(Fakes{}.prevent_stray_requests());
    auto refused = app.run(send(Client::make().get("http://u:p@h/x?token=1").retry({3, 1s, false})));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "no fake matches the request GET http://h/x, and stray requests are prevented: fake it with `with`, or allow it "
              "to reach the network with `allow_stray_requests`");
    EXPECT_TRUE(refused.error().invalid()->is_stray());
    EXPECT_TRUE(recordings(installed).empty());
}

TEST(Fakes, LetsAllowedRequestsReachTheNetwork) {
    halvern::testkit::TestServer server(
        [](const halvern::testkit::Seen&) { return halvern::testkit::Reply::text(200, "real"); });
    App app = client_app();
    auto installed = fakes_of(app).install(Fakes{}.allow_stray_requests({"127.0.0.1:*"}).prevent_stray_requests());
    auto real = app.run(send(Client::make().get(server.url("/"))));
    ASSERT_TRUE(real) << real.error().to_string();
    EXPECT_EQ(real->body(), "real");
    ASSERT_EQ(recordings(installed).size(), 1u);
    EXPECT_EQ(recordings(installed)[0].response->body(), "real");
}

TEST(Fakes, RetriesFakedFailuresWithoutWaiting) {
    App app = client_app();
    auto installed = fakes_of(app).install(
        Fakes{}.with("/flaky", FakeResponse::sequence(ResponseSequence::of(
                                   {FakeResponse::fixed(503, "busy", [] {
                                        client::Headers headers;
                                        headers.insert("retry-after", "20");
                                        return headers;
                                    }()),
                                    FakeResponse::connection_failure(), FakeResponse::fixed(200, "done")}))));
    auto started = std::chrono::steady_clock::now();
    auto done = app.run(send(Client::make().get("http://h/flaky").error_for_status().retry({3, 10s, false})));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_EQ(done->body(), "done");
    auto recorded = recordings(installed);
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0].response->status(), 503);
    EXPECT_FALSE(recorded[1].response.has_value());
}

}  // namespace
