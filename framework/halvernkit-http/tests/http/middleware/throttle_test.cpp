#include <halvern/http/middleware/throttle.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace {

namespace pipeline = halvern::http::middleware::pipeline;
namespace rate_limit = halvern::rate_limit;
using halvern::http::middleware::throttle::Throttle;
using pipeline::Request;
using pipeline::Response;
using halvern::task::Task;

// A limiter on a clock the test moves.
struct FakeTime {
    std::shared_ptr<std::chrono::system_clock::time_point> now =
        std::make_shared<std::chrono::system_clock::time_point>(std::chrono::seconds(1'700'000'000));
    std::shared_ptr<rate_limit::MemoryLimiter> limiter =
        std::make_shared<rate_limit::MemoryLimiter>([now = now] { return *now; });
};

Task<Response> answers_ok(Request) { co_return Response::text(200, "ok"); }

Request from(std::string_view ip) {
    Request request;
    request.headers().append("accept", "application/json");
    request.set_peer(halvern::http::request::SocketAddress{boost::asio::ip::make_address(ip), 4000});
    return request;
}

Response call(const Throttle& throttle, Request request, pipeline::Service endpoint = answers_ok) {
    pipeline::Pipeline chain({std::make_shared<Throttle>(throttle)}, std::move(endpoint));
    return halvern::testkit::run(chain.call(std::move(request)));
}

TEST(Throttle, CountsAGuestsAttemptsAndRefusesTheOneTooMany) {
    FakeTime time;
    Throttle throttle = Throttle::per_minute(5).counting_in(time.limiter);
    EXPECT_EQ(halvern::testkit::run(throttle.key_for(from("203.0.113.9"))), "throttle:5/60000|ip:203.0.113.9");
    for (int remaining = 4; remaining >= 0; --remaining) {
        Response passed = call(throttle, from("203.0.113.9"));
        EXPECT_EQ(passed.status(), 200);
        EXPECT_EQ(passed.headers().get("x-ratelimit-limit"), "5");
        EXPECT_EQ(passed.headers().get("x-ratelimit-remaining"), std::to_string(remaining));
    }
    *time.now += std::chrono::seconds(20);
    Response refused = call(throttle, from("203.0.113.9"));
    EXPECT_EQ(refused.status(), 429);
    EXPECT_EQ(refused.body(), R"({"message":"Too Many Attempts."})");
    EXPECT_EQ(refused.headers().get("retry-after"), "40");
    EXPECT_EQ(refused.headers().get("x-ratelimit-limit"), "5");
    EXPECT_EQ(refused.headers().get("x-ratelimit-remaining"), "0");
    EXPECT_EQ(refused.headers().get("x-ratelimit-reset"), "1700000060");
    // Another client has a count of its own, and the window passes.
    EXPECT_EQ(call(throttle, from("203.0.113.10")).status(), 200);
    *time.now += std::chrono::seconds(40);
    EXPECT_EQ(call(throttle, from("203.0.113.9")).headers().get("x-ratelimit-remaining"), "4");
}

TEST(Throttle, KeysShareCountsByBucketOrEqualLimits) {
    FakeTime time;
    Throttle login = Throttle::per_minute(2).named("login").counting_in(time.limiter);
    Throttle signup = Throttle::per_minute(2).named("login").counting_in(time.limiter);
    EXPECT_EQ(halvern::testkit::run(login.key_for(from("10.0.0.1"))), "throttle|bucket:login|ip:10.0.0.1");
    call(login, from("10.0.0.1"));
    EXPECT_EQ(call(signup, from("10.0.0.1")).headers().get("x-ratelimit-remaining"), "0");
    EXPECT_EQ(call(login, from("10.0.0.1")).status(), 429);

    Throttle global = Throttle::per_minute(3).scoped(halvern::http::middleware::throttle::Global{});
    EXPECT_EQ(halvern::testkit::run(global.key_for(from("10.0.0.1"))), "throttle:3/60000|global");
    Throttle by = Throttle::per_minute(3).scoped(halvern::http::middleware::throttle::By{"feed"});
    EXPECT_EQ(halvern::testkit::run(by.key_for(from("10.0.0.1"))), "throttle:3/60000|by:feed");
}

TEST(Throttle, GivesBackTheEarlierLimitsAttemptsOfARefusedRequest) {
    FakeTime time;
    rate_limit::Limit minute{10, 60'000};
    rate_limit::Limit hour{1, 3'600'000};
    Throttle throttle = Throttle(minute).and_limit(hour).counting_in(time.limiter);
    EXPECT_EQ(call(throttle, from("10.0.0.1")).headers().get("x-ratelimit-remaining"), "0");
    EXPECT_EQ(call(throttle, from("10.0.0.1")).status(), 429);
    // One attempt of the first limit counted, the refused request's given back.
    auto next = halvern::testkit::run(
        time.limiter->attempt("throttle:10/60000:1/3600000|ip:10.0.0.1|per:60000", minute));
    ASSERT_TRUE(next);
    EXPECT_EQ(std::get<rate_limit::Allowed>(*next).remaining, 8u);
}

TEST(Throttle, AnInnerThrottleWithFewerAttemptsLeftWins) {
    FakeTime time;
    Throttle inner = Throttle::per_minute(3).named("inner").counting_in(time.limiter);
    Throttle outer = Throttle::per_minute(8).named("outer").counting_in(time.limiter);
    pipeline::Pipeline chain({std::make_shared<Throttle>(outer), std::make_shared<Throttle>(inner)}, answers_ok);
    Response response = halvern::testkit::run(chain.call(from("10.0.0.1")));
    EXPECT_EQ(response.headers().get("x-ratelimit-limit"), "3");
    EXPECT_EQ(response.headers().get("x-ratelimit-remaining"), "2");
    pipeline::Pipeline reversed({std::make_shared<Throttle>(inner), std::make_shared<Throttle>(outer)}, answers_ok);
    Response again = halvern::testkit::run(reversed.call(from("10.0.0.1")));
    EXPECT_EQ(again.headers().get("x-ratelimit-remaining"), "1");
}

}  // namespace
