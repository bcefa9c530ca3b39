/*
 * Tests the rate limiter against the cache application's default store: how many attempts a limit
 * allows at once, and how long a refused one waits. It also covers the headers a refusal gives,
 * races for the last slot, refunds and clearing, how names become cache keys, and giving up when
 * the count keeps changing. `attempts` makes a new `Limiter` for each try, so all state lives in
 * the cache under the name.
 */
#include <halvern/rate_limit/limiter.hpp>
#include <halvern/task/spawn.hpp>

#include "support/cache_app.hpp"
#include "support/flaky_store.hpp"

#include <gtest/gtest.h>

namespace halvern::rate_limit {
namespace {

using namespace std::chrono_literals;

task::Task<std::vector<std::string>> attempts(std::string name, Limit limit, int count) {
    std::vector<std::string> answers;
    for (int index = 0; index < count; ++index) {
        const Limiter limiter(name, limit);
        auto attempt = limiter.attempt();
        auto outcome = co_await std::move(attempt);
        if (!outcome) {
            answers.push_back(outcome.error().to_string());
        } else if (const auto* granted = std::get_if<Attempt>(&*outcome)) {
            answers.push_back("remaining " + std::to_string(granted->remaining));
        } else {
            // The wait is printed in nanoseconds, so twelve seconds reads 12000000000.
            answers.push_back("retry " + std::to_string(std::get<TooManyAttempts>(*outcome).retry_after.count()));
        }
    }
    co_return answers;
}

TEST(Limiter, FiveAMinuteAllowFiveAtOnceThenOneEveryTwelveSeconds) {
    testkit::App app = cache::fakes::cache_app();
    // Five per minute spaces attempts 12 s apart and allows all five at once; after 12 s, exactly
    // one slot has come back.
    EXPECT_EQ(app.run(attempts("login", Limit::per_minute(5), 6)),
              (std::vector<std::string>{"remaining 4", "remaining 3", "remaining 2", "remaining 1", "remaining 0",
                                        "retry 12000000000"}));
    app.move_by(12s);
    EXPECT_EQ(app.run(attempts("login", Limit::per_minute(5), 2)),
              (std::vector<std::string>{"remaining 0", "retry 12000000000"}));
}

TEST(Limiter, ThreeInTenMillisecondsWaitOneIntervalLessANanosecond) {
    testkit::App app = cache::fakes::cache_app();
    // 10 ms over 3 is 3,333,333 ns by integer division, and the refusal waits 3,333,332 ns.
    EXPECT_EQ(app.run(attempts("burst", Limit(3, 10), 4)),
              (std::vector<std::string>{"remaining 2", "remaining 1", "remaining 0", "retry 3333332"}));
    // 1 ms over 2,000,000 attempts would be half a nanosecond, yet the interval is still 1.
    EXPECT_EQ(Limiter("x", Limit(2'000'000, 1)).interval_ns(), 1u);
}

TEST(TooManyAttempts, CountsAStartedSecondOfTheWait) {
    testkit::App app = cache::fakes::cache_app();
    struct Case {
        std::chrono::nanoseconds wait;
        std::string seconds;
    };
    // Retry-after counts each started second: 400 µs and 999 ms give 1, exactly 1000 ms gives 1,
    // and 1001 ms gives 2.
    for (const Case& item : {Case{400us, "1"}, Case{999ms, "1"}, Case{1000ms, "1"}, Case{1001ms, "2"}}) {
        const TooManyAttempts refused{5, item.wait};
        const auto headers = app.run([](TooManyAttempts value) -> task::Task<error::Headers> { co_return value.headers(); }(refused));
        ASSERT_EQ(headers.size(), 4u);
        EXPECT_EQ(headers[0], (std::pair<std::string, std::string>{"retry-after", item.seconds}));
        EXPECT_EQ(headers[1].second, "5");
        EXPECT_EQ(headers[2].second, "0");
        // The fourth header grows with the rounded-up wait in seconds.
        EXPECT_EQ(headers[3].second, std::to_string(1'800'000'000 + std::stoi(item.seconds)));
    }
    EXPECT_EQ(error::Error::make(TooManyAttempts{5, 1s}).status(), 429);
}

task::Task<std::vector<std::string>> two_on_the_last_slot() {
    auto first = task::spawn(attempts("slot", Limit(1, 60'000), 1));
    auto second = task::spawn(attempts("slot", Limit(1, 60'000), 1));
    std::vector<std::string> answers;
    for (auto* handle : {&first, &second}) {
        auto outcome = co_await handle->join();
        answers.push_back(std::get<0>(std::move(outcome)).front());
    }
    // Sorting makes the check independent of which task won the slot.
    std::sort(answers.begin(), answers.end());
    co_return answers;
}

TEST(Limiter, TwoTasksOnTheLastSlotAllowOne) {
    testkit::App app = cache::fakes::cache_app();
    EXPECT_EQ(app.run(two_on_the_last_slot()), (std::vector<std::string>{"remaining 0", "retry 60000000000"}));
}

task::Task<std::vector<std::string>> refund_and_check(std::string name, Limit limit) {
    const Limiter limiter(name, limit);
    auto attempt = limiter.attempt();
    auto granted = co_await std::move(attempt);
    // The refund follows the grant, so the check after it sees all 3 attempts again.
    auto refund = std::get<Attempt>(*granted).refund();
    EXPECT_TRUE(co_await std::move(refund));
    auto checked = check(name, limit);
    auto allowance = std::get<Allowance>(*co_await std::move(checked));
    auto hits = hit(name, limit);
    EXPECT_TRUE(co_await std::move(hits));
    // `clear` undoes the `hit`, so the fresh check reports the full 3 again.
    auto cleared = clear(name);
    EXPECT_TRUE(co_await std::move(cleared));
    auto fresh = check(name, limit);
    auto after = std::get<Allowance>(*co_await std::move(fresh));
    co_return std::vector<std::string>{std::to_string(allowance.remaining), std::to_string(after.remaining)};
}

TEST(Limiter, ARefundGivesTheAttemptBackAndClearForgetsTheName) {
    testkit::App app = cache::fakes::cache_app();
    EXPECT_EQ(app.run(refund_and_check("refund", Limit(3, 1000))), (std::vector<std::string>{"3", "3"}));
}

TEST(Limiter, KeysLongNamesByTheirHash) {
    EXPECT_EQ(key_for("login:a@b.example/10.0.0.1"), "rate_limit:login:a@b.example/10.0.0.1");
    // A 64-character name is kept as it is, while 65 characters switch to the "sha256:" form with
    // the expected hex digest.
    const std::string long_name(65, 'x');
    EXPECT_EQ(key_for(long_name), "rate_limit:sha256:9537c5fdf120482f7d58d25e9ed583f52c02b4e304ea814db1633ad565aed7e9");
    EXPECT_EQ(key_for(std::string(64, 'x')), "rate_limit:" + std::string(64, 'x'));
}

TEST(Limiter, GivesUpWhenTheCountKeepsChanging) {
    config::Config config;
    config.cache.stores.insert_or_assign("losing", config::cache::CacheDriver{config::cache::CustomStore{"losing"}});
    config.cache.default_ = "losing";
    cache::drivers::CacheDrivers drivers;
    auto losing = std::make_shared<cache::fakes::FlakyStore>();
    losing->lose_every_compare();
    drivers.register_driver("losing", [losing](container::services::Builder, cache::drivers::StoreRequest) {
        // The driver hands back the same `FlakyStore` each time, so its compare setting applies to
        // the default store.
        return [](std::shared_ptr<cache::store::CacheStore> store) -> task::Task<Result<std::shared_ptr<cache::store::CacheStore>>> {
            co_return store;
        }(losing);
    });
    testkit::App app = cache::fakes::cache_app(config, drivers);
    // A losing compare-and-put ends the attempt with an error rather than a grant or a refusal.
    EXPECT_EQ(app.run(attempts("busy", Limit(1, 1000), 1)),
              (std::vector<std::string>{"the rate limit `rate_limit:busy` kept changing while it was counted"}));
}

}  // namespace
}  // namespace halvern::rate_limit
