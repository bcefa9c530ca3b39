/*
 * Builds the default and cache Redis connections, both on the URL from REDIS_URL or else
 * kDefaultUrl. Database numbers from REDIS_DB (default 0) and REDIS_CACHE_DB (default 1) apply
 * only when the URL doesn't already pick a database; otherwise both numbers stay empty.
 */
#include <halvern/config/redis.hpp>

#include <boost/url/parse.hpp>

namespace halvern::config::redis {

bool selects_database(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return false;
    if (parsed->scheme() == "unix") return parsed->params().contains("db");
    std::string_view path = parsed->encoded_path();
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    return !path.empty();
}

Redis Redis::from_env(env::Reading& env) {
    Redis redis;
    const std::string url = env::read_text(env, "REDIS_URL").value_or(std::string(kDefaultUrl));
    std::optional<std::uint32_t> database, cache_database;
    if (!selects_database(url)) {
        database = env::read_u32(env, "REDIS_DB").value_or(0);
        cache_database = env::read_u32(env, "REDIS_CACHE_DB").value_or(1);
    }
    // Clears the connections Redis starts with, so only these two remain.
    redis.connections.clear();
    redis.connections.emplace("default", RedisConnection{url, database});
    redis.connections.emplace("cache", RedisConnection{url, cache_database});
    return redis;
}

}  // namespace halvern::config::redis
