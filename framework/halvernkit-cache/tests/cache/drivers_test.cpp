/*
 * Tests the configuration check for cache drivers and the cache manager that builds stores from
 * that configuration. problem_of lays extra stores over the default settings and returns the
 * check's error text, or "" when the check passes. The manager tests run against the fake cache
 * app from the test support code.
 */
#include <halvern/cache/drivers.hpp>

#include "support/cache_app.hpp"

#include <gtest/gtest.h>

namespace halvern::cache {
namespace {

using config::cache::CacheDriver;
using config::cache::FailoverStore;

std::string problem_of(std::map<std::string, CacheDriver, std::less<>> extra, const drivers::CacheDrivers& drivers = {}) {
    config::cache::Cache settings;
    for (auto& [name, store] : extra) settings.stores.insert_or_assign(name, std::move(store));
    // false is the case where the application has no cache manager of its own, as the second test
    // below shows.
    auto checked = drivers::check(drivers, settings, false);
    return checked ? "" : checked.error();
}

TEST(CacheDriversCheck, RefusesFailoverChainsThatLoopOrNameNothing) {
    struct Case {
        std::string name;
        std::map<std::string, CacheDriver, std::less<>> stores;
        std::string problem;
    };
    // The two-store cycle is reported from `a`, the first name in map order. The shared-member
    // case passes because two stores failing over to the same `memory` don't form a loop.
    const Case cases[] = {
        {"defaults", {}, ""},
        {"self loop", {{"loop", CacheDriver{FailoverStore{{"memory", "loop"}}}}}, "cache store `loop` fails over to itself"},
        {"a and b", {{"a", CacheDriver{FailoverStore{{"b"}}}}, {"b", CacheDriver{FailoverStore{{"a"}}}}},
         "cache store `a` fails over to itself"},
        {"shared member", {{"x", CacheDriver{FailoverStore{{"y", "z"}}}}, {"y", CacheDriver{FailoverStore{{"memory"}}}},
                            {"z", CacheDriver{FailoverStore{{"memory"}}}}},
         ""},
        {"empty", {{"none", CacheDriver{FailoverStore{}}}}, "failover cache store `none` has no stores"},
        {"unknown member", {{"f", CacheDriver{FailoverStore{{"memory", "nowhere"}}}}},
         "failover cache store `f` uses store `nowhere`, which isn't defined"},
        {"unregistered driver", {{"edge", CacheDriver{config::cache::CustomStore{"edge"}}}},
         "cache store `edge` uses driver `edge`, which isn't registered"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(problem_of(item.stores), item.problem);
    }
}

// When the application has its own manager, the check passes with no drivers at all. Otherwise it
// answers the registered drivers, and a null factory still counts as registered.
TEST(CacheDriversCheck, AnswersNoDriversWhenTheApplicationHasItsOwnManager) {
    drivers::CacheDrivers drivers;
    drivers.register_driver("edge", nullptr);
    auto own = drivers::check(drivers, config::cache::Cache(), true);
    ASSERT_TRUE(own);
    EXPECT_FALSE(own->has_value());
    auto framework = drivers::check(drivers, config::cache::Cache(), false);
    ASSERT_TRUE(framework && framework->has_value());
    EXPECT_TRUE((*framework)->contains("edge"));
}

// Repeated lookups of one name must return the same underlying store pointer, while different
// names give different stores.
TEST(CacheManager, BuildsEachStoreOnceAndSharesFailoverMembers) {
    testkit::App app = fakes::cache_app();
    auto failover = fakes::manager_of(app).store("failover");
    ASSERT_TRUE(failover);
    // Without a database store factory the `database` store is a lazy store that always fails;
    // resolving it (through the failover store, then by name) builds it once.
    auto database = fakes::manager_of(app).store("database");
    ASSERT_TRUE(database);
    EXPECT_EQ(fakes::manager_of(app).store("database")->store(), database->store());
    auto first = fakes::manager_of(app).store("memory");
    auto again = fakes::manager_of(app).store("memory");
    EXPECT_EQ(first->store(), again->store());
    EXPECT_NE(fakes::manager_of(app).store("discard")->store(), first->store());
    auto unknown = fakes::manager_of(app).store("nope");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "cache store `nope` isn't defined");
}

// As the default store, `memory` passes, `array` fails with a hint towards `memory`, and an
// unknown name fails with the plain message.
TEST(CacheManager, ChecksItsDefaultStore) {
    for (auto [name, problem] : {std::pair<std::string, std::string>{"memory", ""},
                                 {"array", "default cache store `array` isn't defined; use `memory` for the in-memory store"},
                                 {"nope", "default cache store `nope` isn't defined"}}) {
        config::Config config;
        config.cache.default_ = name;
        testkit::App app = fakes::cache_app(config);
        auto checked = fakes::manager_of(app).check_default_store();
        EXPECT_EQ(checked ? "" : checked.error().to_string(), problem);
    }
}

}  // namespace
}  // namespace halvern::cache
