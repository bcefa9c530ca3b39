/*
 * Tests the cache section. It checks the defaults of an empty environment and the prefix derived
 * from the application name unless CACHE_PREFIX is given. It also checks store settings read from
 * their keys and the naming of custom stores.
 */
#include <halvern/config/cache.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace halvern::config::cache {
namespace {

using Vars = std::map<std::string, std::string>;

TEST(CacheSection, EmptyEnvironmentGivesDefaults) {
    env::Reading env;
    Cache cache = Cache::from_env(env);
    EXPECT_EQ(cache, Cache{});
    EXPECT_EQ(cache.default_, "memory");
    EXPECT_EQ(cache.prefix, "halvern_cache_");
    std::vector<std::string> names;
    // Pairs each store's name with its driver's name; every default store is named after its
    // driver.
    for (const auto& [name, driver] : cache.stores) names.push_back(name + ":" + std::string(driver.as_str()));
    EXPECT_EQ(names, (std::vector<std::string>{"database:database", "discard:discard", "failover:failover",
                                               "memory:memory", "redis:redis"}));
    // The failover store lists database before memory.
    EXPECT_EQ(cache.stores.at("failover"), (CacheDriver{FailoverStore{{"database", "memory"}}}));
    const auto& database = std::get<DatabaseCache>(cache.stores.at("database").kind);
    EXPECT_EQ(database.table, "cache");
    EXPECT_EQ(database.lock_table, "cache_locks");
    EXPECT_EQ(database.prune_interval, std::chrono::hours(1));
    const auto& redis = std::get<RedisCache>(cache.stores.at("redis").kind);
    EXPECT_EQ(redis.connection, "cache");
    EXPECT_EQ(redis.lock_connection, "default");
    EXPECT_TRUE(env.problems().empty());
}

TEST(CacheSection, DerivesThePrefixFromTheApplicationName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"My App!", "my_app_cache_"},
        {"Caf\xc3\xa9 Noir", "caf_noir_cache_"},
        {"Ann@Work", "ann_at_work_cache_"},
    };
    // The prefix is the slug of APP_NAME followed by "_cache_"; the UTF-8 "é" is dropped, and "@"
    // becomes "at".
    for (const auto& [name, prefix] : cases) {
        SCOPED_TRACE(name);
        env::Reading env(Vars{{"APP_NAME", name}});
        EXPECT_EQ(Cache::from_env(env).prefix, prefix);
    }
    env::Reading given(Vars{{"APP_NAME", "My App"}, {"CACHE_PREFIX", "Exact Prefix:"}});
    // A given CACHE_PREFIX is used exactly, with no slug or suffix.
    EXPECT_EQ(Cache::from_env(given).prefix, "Exact Prefix:");
}

TEST(CacheSection, ReadsStoreSettings) {
    env::Reading env(Vars{{"CACHE_STORE", "nowhere"},
                      {"DB_CACHE_TABLE", "app_cache"},
                      {"DB_CACHE_CONNECTION", "sqlite"},
                      {"REDIS_CACHE_LOCK_CONNECTION", "locks"}});
    Cache cache = Cache::from_env(env);
    // An unknown store name is kept as the default, and no problem is recorded.
    EXPECT_EQ(cache.default_, "nowhere");
    const auto& database = std::get<DatabaseCache>(cache.stores.at("database").kind);
    EXPECT_EQ(database.table, "app_cache");
    EXPECT_EQ(database.connection, "sqlite");
    // Keys left unset keep their defaults, here the lock table and the prune interval.
    EXPECT_EQ(database.lock_table, "cache_locks");
    EXPECT_EQ(database.prune_interval, std::chrono::hours(1));
    EXPECT_EQ(std::get<RedisCache>(cache.stores.at("redis").kind).lock_connection, "locks");
    EXPECT_TRUE(env.problems().empty());
}

TEST(CacheSection, NamesCustomStoresByTheirDriver) {
    EXPECT_EQ(CacheDriver{CustomStore{"dynamo"}}.as_str(), "dynamo");
}

}  // namespace
}  // namespace halvern::config::cache
