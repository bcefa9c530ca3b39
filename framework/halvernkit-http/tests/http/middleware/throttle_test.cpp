/*
 * Checks the Throttle middleware, which counts each client's attempts under a key in the
 * application's cache and refuses with 429 once a limit is used up. Every test builds an App from
 * fake_app, whose clock stays still until move_by, so retry and reset times are exact. Requests go
 * through call, which wraps a fresh copy of the throttle in a pipeline. Counts last between calls
 * because they live in the cache, not in the Throttle. The tests cover key shapes, shared buckets,
 * several limits on one throttle and nested throttles.
 */
#include <halvern/cache/cache_manager.hpp>
#include <halvern/http/middleware/throttle.hpp>
#include <halvern/testkit/app.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace {

namespace pipeline = halvern::http::middleware::pipeline;
namespace rate_limit = halvern::rate_limit;
using halvern::http::middleware::throttle::Throttle;
using pipeline::Request;
using pipeline::Response;
using halvern::task::Task;

// An application whose default cache store is a memory store, on a clock the test moves.
halvern::testkit::App fake_app() {
    halvern::testkit::App app;
    app.insert(std::make_shared<halvern::cache::CacheManager>(app.config().cache, halvern::cache::drivers::CacheDrivers(),
                                                              app.services().handle()));
    // 1,700,000,000 seconds is the start of every test's clock; the reset header checked below is
    // this value plus 12.
    app.freeze_at(halvern::clock::Instant(std::chrono::seconds(1'700'000'000)));
    return app;
}

Task<Response> answers_ok(Request) { co_return Response::text(200, "ok"); }

Request from(std::string_view ip) {
    Request request;
    // The JSON accept makes the refusal body the JSON message checked below. The key uses only the
    // peer's IP, not port 4000.
    request.headers().append("accept", "application/json");
    request.set_peer(halvern::http::request::SocketAddress{boost::asio::ip::make_address(ip), 4000});
    return request;
}

// Takes the pipeline by value so it lives in the coroutine frame for the whole call.
Task<Response> through(pipeline::Pipeline chain, Request request) { co_return co_await chain.call(std::move(request)); }

Response call(const halvern::testkit::App& app, const Throttle& throttle, Request request, pipeline::Service endpoint = answers_ok) {
    pipeline::Pipeline chain({std::make_shared<Throttle>(throttle)}, std::move(endpoint));
    return app.run(through(std::move(chain), std::move(request)));
}

TEST(Throttle, CountsAGuestsAttemptsAndRefusesTheOneTooMany) {
    halvern::testkit::App app = fake_app();
    Throttle throttle = Throttle::per_minute(5);
    // The key names the limit as attempts/window in milliseconds and the client by IP.
    EXPECT_EQ(halvern::testkit::run(throttle.key_for(from("203.0.113.9"))), "throttle:5/60000|ip:203.0.113.9");
    for (int remaining = 4; remaining >= 0; --remaining) {
        Response passed = call(app, throttle, from("203.0.113.9"));
        EXPECT_EQ(passed.status(), 200);
        EXPECT_EQ(passed.headers().get("x-ratelimit-limit"), "5");
        EXPECT_EQ(passed.headers().get("x-ratelimit-remaining"), std::to_string(remaining));
    }
    // Trace: five attempts at t=0 use up the limit. At 5 s, with one attempt freed every 60/5 = 12
    // s, the next frees at 12 s, so retry-after is 12 - 5 = 7 and reset is 1700000000 + 12.
    app.move_by(std::chrono::seconds(5));
    Response refused = call(app, throttle, from("203.0.113.9"));
    EXPECT_EQ(refused.status(), 429);
    EXPECT_EQ(refused.body(), R"({"message":"Too Many Attempts."})");
    // Five per minute frees one attempt every 12 seconds: 7 are left to wait.
    EXPECT_EQ(refused.headers().get("retry-after"), "7");
    EXPECT_EQ(refused.headers().get("x-ratelimit-limit"), "5");
    EXPECT_EQ(refused.headers().get("x-ratelimit-remaining"), "0");
    EXPECT_EQ(refused.headers().get("x-ratelimit-reset"), "1700000012");
    // Another client has a count of its own, and the attempt comes back with time.
    EXPECT_EQ(call(app, throttle, from("203.0.113.10")).status(), 200);
    // At 12 s one attempt is free again; this request takes it, leaving 0.
    app.move_by(std::chrono::seconds(7));
    EXPECT_EQ(call(app, throttle, from("203.0.113.9")).headers().get("x-ratelimit-remaining"), "0");
}

TEST(Throttle, KeysShareCountsByBucketOrEqualLimits) {
    halvern::testkit::App app = fake_app();
    // Both throttles are named login, so the named key drops the limit and the two share one count
    // of 2. login uses one attempt, signup uses the other, and the third request is refused.
    Throttle login = Throttle::per_minute(2).named("login");
    Throttle signup = Throttle::per_minute(2).named("login");
    EXPECT_EQ(halvern::testkit::run(login.key_for(from("10.0.0.1"))), "throttle|bucket:login|ip:10.0.0.1");
    call(app, login, from("10.0.0.1"));
    EXPECT_EQ(call(app, signup, from("10.0.0.1")).headers().get("x-ratelimit-remaining"), "0");
    EXPECT_EQ(call(app, login, from("10.0.0.1")).status(), 429);

    // Global counts all clients under one key, while By puts a fixed name where the IP would go.
    Throttle global = Throttle::per_minute(3).scoped(halvern::http::middleware::throttle::Global{});
    EXPECT_EQ(halvern::testkit::run(global.key_for(from("10.0.0.1"))), "throttle:3/60000|global");
    Throttle by = Throttle::per_minute(3).scoped(halvern::http::middleware::throttle::By{"feed"});
    EXPECT_EQ(halvern::testkit::run(by.key_for(from("10.0.0.1"))), "throttle:3/60000|by:feed");
}

TEST(Throttle, GivesBackTheEarlierLimitsAttemptsOfARefusedRequest) {
    halvern::testkit::App app = fake_app();
    rate_limit::Limit minute(10, 60'000);
    rate_limit::Limit hour(1, 3'600'000);
    // The hour limit allows only 1, so the first request reports 0 remaining, the smallest across
    // both limits, and the second is refused by the hour limit.
    Throttle throttle = Throttle(minute).and_limit(hour);
    EXPECT_EQ(call(app, throttle, from("10.0.0.1")).headers().get("x-ratelimit-remaining"), "0");
    EXPECT_EQ(call(app, throttle, from("10.0.0.1")).status(), 429);
    // One attempt of the first limit counted, the refused request's given back.
    auto next = app.run(rate_limit::check("throttle:10/60000:1/3600000|ip:10.0.0.1|per:60000", minute));
    ASSERT_TRUE(next);
    EXPECT_EQ(std::get<rate_limit::Allowance>(*next).remaining, 9u);
}

TEST(Throttle, AnInnerThrottleWithFewerAttemptsLeftWins) {
    halvern::testkit::App app = fake_app();
    Throttle inner = Throttle::per_minute(3).named("inner");
    Throttle outer = Throttle::per_minute(8).named("outer");
    // The headers report the throttle with fewer attempts left, here inner at 3 - 1 = 2.
    pipeline::Pipeline chain({std::make_shared<Throttle>(outer), std::make_shared<Throttle>(inner)}, answers_ok);
    Response response = app.run(through(std::move(chain), from("10.0.0.1")));
    EXPECT_EQ(response.headers().get("x-ratelimit-limit"), "3");
    EXPECT_EQ(response.headers().get("x-ratelimit-remaining"), "2");
    pipeline::Pipeline reversed({std::make_shared<Throttle>(inner), std::make_shared<Throttle>(outer)}, answers_ok);
    Response again = app.run(through(std::move(reversed), from("10.0.0.1")));
    // On the second request inner has 1 left against outer's 6, so inner still wins with the order
    // reversed.
    EXPECT_EQ(again.headers().get("x-ratelimit-remaining"), "1");
}

}  // namespace
