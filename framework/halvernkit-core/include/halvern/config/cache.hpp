#pragma once

#include <halvern/config/env.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvern::config::cache {

/// Settings of the database cache store.
struct DatabaseCache {
    std::optional<std::string> connection;
    std::string table = "cache";
    std::optional<std::string> lock_connection;
    std::string lock_table = "cache_locks";
    /// How often expired entries are pruned in the background; none: never.
    std::optional<std::chrono::seconds> prune_interval = std::chrono::hours(1);

    /// `DB_CACHE_CONNECTION`, `DB_CACHE_TABLE`, `DB_CACHE_LOCK_CONNECTION`, `DB_CACHE_LOCK_TABLE`.
    [[nodiscard]] static DatabaseCache from_env(env::Reading& env);
    bool operator==(const DatabaseCache&) const = default;
};

/// Settings of the Redis cache store: names of Redis connections.
struct RedisCache {
    std::string connection = "cache";
    std::string lock_connection = "default";

    /// `REDIS_CACHE_CONNECTION`, `REDIS_CACHE_LOCK_CONNECTION`.
    [[nodiscard]] static RedisCache from_env(env::Reading& env);
    bool operator==(const RedisCache&) const = default;
};

struct MemoryStore {
    bool operator==(const MemoryStore&) const = default;
};
struct DiscardStore {
    bool operator==(const DiscardStore&) const = default;
};
/// Tries the named stores in order.
struct FailoverStore {
    std::vector<std::string> stores;
    bool operator==(const FailoverStore&) const = default;
};
/// A store served by a driver that the application registers under `driver`.
struct CustomStore {
    std::string driver;
    bool operator==(const CustomStore&) const = default;
};

/// The kind of one store, with its settings.
struct CacheDriver {
    std::variant<MemoryStore, DatabaseCache, RedisCache, DiscardStore, FailoverStore, CustomStore> kind;

    /// "memory", "database", "redis", "discard", "failover", or a custom store's driver name.
    [[nodiscard]] std::string_view as_str() const noexcept;
    bool operator==(const CacheDriver&) const = default;
};

/// The default store's name, the key prefix and every named store. A default-constructed value
/// holds the defaults.
struct Cache {
    std::string default_ = "memory";  ///< the default store's name; need not name an entry of `stores`
    std::string prefix = "halvern_cache_";
    std::map<std::string, CacheDriver, std::less<>> stores = default_stores();

    /// `CACHE_STORE`, `CACHE_PREFIX` (else a prefix made from `APP_NAME`), and the database and
    /// Redis stores' keys. Every key is text, so nothing is ever recorded as a problem.
    [[nodiscard]] static Cache from_env(env::Reading& env);
    /// "database", "discard", "failover" (over database, then memory), "memory", "redis".
    [[nodiscard]] static std::map<std::string, CacheDriver, std::less<>> default_stores();

    bool operator==(const Cache&) const = default;
};

/// The cache key prefix for an application name: its slug followed by "_cache_".
[[nodiscard]] std::string prefix_for(std::string_view app_name);

}  // namespace halvern::config::cache
