/*
 * Tests a cache store built lazily by a custom driver. The "edge" store's factory, steered by a
 * shared `Script`, counts its builds, waits a millisecond, then fails, panics or returns a memory
 * store. Ten concurrent gets must share one build. A failed or panicked build must be retried on
 * the next operation and then kept. A redis store must resolve yet fail each operation.
 */
#include <halvern/cache/lazy.hpp>
#include <halvern/cache/memory.hpp>
#include <halvern/panic.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/task/spawn.hpp>

#include "support/cache_app.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace halvern::cache {
namespace {

using namespace std::chrono_literals;

// Fails while `failures` is above 0, panicking when `panics` is set; then builds a memory store.
struct Script {
    // Counts factory runs; the tests read it to tell how many builds took place.
    std::atomic<int> calls{0};
    std::atomic<int> failures{0};
    std::atomic<bool> panics{false};
};

task::Task<Result<std::shared_ptr<store::CacheStore>>> scripted_build(std::shared_ptr<Script> script) {
    ++script->calls;
    // A moment's wait, so that concurrent first operations find the build running.
    co_await task::sleep_for(1ms);
    // fetch_sub returns the old value. With `failures` at 1, the first run sees 1 and fails,
    // leaving 0; later runs see 0 or less and build. At the default of 0, no run fails.
    if (script->failures.fetch_sub(1) > 0) {
        if (script->panics) halvern::panic("the factory broke");
        co_return std::unexpected(error::Error::msg("the edge is unreachable"));
    }
    co_return std::make_shared<memory::MemoryStore>();
}

config::Config with_edge_store() {
    config::Config config;
    config.cache.stores.insert_or_assign("edge", config::cache::CacheDriver{config::cache::CustomStore{"edge"}});
    return config;
}

drivers::CacheDrivers edge_driver(std::shared_ptr<Script> script) {
    drivers::CacheDrivers drivers;
    // The driver ignores the builder and request it is given, so every build goes through the
    // shared script.
    drivers.register_driver("edge", [script](container::services::Builder, drivers::StoreRequest) {
        return scripted_build(script);
    });
    return drivers;
}

task::Task<Result<std::optional<std::string>>> get(repository::Repository repository) {
    auto operation = repository.store()->get("k");
    co_return co_await std::move(operation);
}

task::Task<std::vector<Result<std::optional<std::string>>>> ten_gets(repository::Repository repository) {
    std::vector<task::JoinHandle<Result<std::optional<std::string>>>> handles;
    // All ten tasks are spawned before any is joined, so their first operations overlap during the
    // factory's sleep.
    for (int index = 0; index < 10; ++index) handles.push_back(task::spawn(get(repository)));
    std::vector<Result<std::optional<std::string>>> answers;
    for (auto& handle : handles) {
        auto outcome = co_await handle.join();
        answers.push_back(std::get<0>(std::move(outcome)));
    }
    co_return answers;
}

TEST(LazyStore, ConcurrentFirstOperationsShareOneBuild) {
    auto script = std::make_shared<Script>();
    testkit::App app = fakes::cache_app(with_edge_store(), edge_driver(script));
    for (const auto& answer : app.run(ten_gets(fakes::store_of(app, "edge")))) EXPECT_TRUE(answer);
    EXPECT_EQ(script->calls, 1);
}

TEST(LazyStore, BuildsAgainAfterAFailingOrPanickingFactory) {
    for (bool panics : {false, true}) {
        SCOPED_TRACE(panics ? "panics" : "fails");
        auto script = std::make_shared<Script>();
        // One failing run: the first get fails, the next get builds again and the third reuses
        // that store, making two factory runs in all.
        script->failures = 1;
        script->panics = panics;
        testkit::App app = fakes::cache_app(with_edge_store(), edge_driver(script));
        auto failed = app.run(get(fakes::store_of(app, "edge")));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().to_string(), panics ? "the build task panicked: the factory broke"
                                                     : "failed to create cache store `edge`: the edge is unreachable");
        EXPECT_TRUE(app.run(get(fakes::store_of(app, "edge"))));
        EXPECT_TRUE(app.run(get(fakes::store_of(app, "edge"))));
        EXPECT_EQ(script->calls, 2);
    }
}

TEST(LazyStore, ARedisStoreResolvesAndFailsEveryOperation) {
    testkit::App app = fakes::cache_app();
    auto redis = fakes::manager_of(app).store("redis");
    ASSERT_TRUE(redis);
    // Two attempts show that the failure is given by each operation again rather than once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto answer = app.run(get(*redis));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().to_string(), "failed to create cache store `redis`: the redis cache store needs the `redis` feature");
    }
}

}  // namespace
}  // namespace halvern::cache
