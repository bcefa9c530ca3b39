/*
 * Builds the cache settings from environment keys. Cache::from_env picks the default store name
 * and the key prefix, then overwrites the "database" and "redis" entries of its store map with
 * versions whose connection and table names come from their own keys. CacheDriver::as_str names a
 * driver by its kind, and a custom store supplies its own name.
 */
#include <halvern/config/cache.hpp>

#include <halvern/config/app.hpp>

namespace halvern::config::cache {

DatabaseCache DatabaseCache::from_env(env::Reading& env) {
    DatabaseCache cache;
    if (auto v = env::lookup(env, "DB_CACHE_CONNECTION")) cache.connection = std::move(*v);
    if (auto v = env::lookup(env, "DB_CACHE_TABLE")) cache.table = std::move(*v);
    if (auto v = env::lookup(env, "DB_CACHE_LOCK_CONNECTION")) cache.lock_connection = std::move(*v);
    if (auto v = env::lookup(env, "DB_CACHE_LOCK_TABLE")) cache.lock_table = std::move(*v);
    return cache;
}

RedisCache RedisCache::from_env(env::Reading& env) {
    RedisCache cache;
    if (auto v = env::lookup(env, "REDIS_CACHE_CONNECTION")) cache.connection = std::move(*v);
    if (auto v = env::lookup(env, "REDIS_CACHE_LOCK_CONNECTION")) cache.lock_connection = std::move(*v);
    return cache;
}

std::string_view CacheDriver::as_str() const noexcept {
    struct Name {
        std::string_view operator()(const MemoryStore&) const { return "memory"; }
        std::string_view operator()(const DatabaseCache&) const { return "database"; }
        std::string_view operator()(const RedisCache&) const { return "redis"; }
        std::string_view operator()(const DiscardStore&) const { return "discard"; }
        std::string_view operator()(const FailoverStore&) const { return "failover"; }
        // The returned view refers to the custom store's own driver string, so it must not outlive
        // this CacheDriver.
        std::string_view operator()(const CustomStore& custom) const { return custom.driver; }
    };
    return std::visit(Name{}, kind);
}

std::map<std::string, CacheDriver, std::less<>> Cache::default_stores() {
    return {
        {"database", {DatabaseCache{}}},
        {"discard", {DiscardStore{}}},
        {"failover", {FailoverStore{{"database", "memory"}}}},
        {"memory", {MemoryStore{}}},
        {"redis", {RedisCache{}}},
    };
}

// With a slug of "shop", the prefix is "shop_cache_".
std::string prefix_for(std::string_view app_name) { return app::slug(app_name) + "_cache_"; }

Cache Cache::from_env(env::Reading& env) {
    Cache cache;
    if (auto v = env::lookup(env, "CACHE_STORE")) cache.default_ = std::move(*v);
    // An explicit CACHE_PREFIX wins. APP_NAME is consulted only when CACHE_PREFIX is unset, and
    // with neither set the prefix keeps its default.
    if (auto v = env::lookup(env, "CACHE_PREFIX")) cache.prefix = std::move(*v);
    else if (auto name = env::lookup(env, "APP_NAME")) cache.prefix = prefix_for(*name);
    // Both entries are always rebuilt from their keys, so any unset key falls back to that store
    // type's default.
    cache.stores.insert_or_assign("database", CacheDriver{DatabaseCache::from_env(env)});
    cache.stores.insert_or_assign("redis", CacheDriver{RedisCache::from_env(env)});
    return cache;
}

}  // namespace halvern::config::cache
