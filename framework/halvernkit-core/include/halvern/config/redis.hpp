#pragma once

#include <halvern/config/env.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::config::redis {

inline constexpr std::string_view kDefaultUrl = "redis://127.0.0.1:6379";

/// One Redis connection. Made from a URL alone: no database index, timeouts of 1 and 5 seconds.
struct RedisConnection {
    std::string url{kDefaultUrl};
    std::optional<std::uint32_t> database;  ///< none when the URL selects its database itself
    env::Seconds first_timeout{1};
    env::Seconds second_timeout{5};
    bool operator==(const RedisConnection&) const = default;
};

/// The two named Redis connections "default" and "cache". Default-constructed: the default URL
/// with database 0 for "default" and 1 for "cache".
struct Redis {
    std::string default_ = "default";
    std::map<std::string, RedisConnection> connections{{"cache", {std::string(kDefaultUrl), 1}},
                                                       {"default", {std::string(kDefaultUrl), 0}}};

    /// `REDIS_URL`; unless the URL selects its database itself, `REDIS_DB` and `REDIS_CACHE_DB`.
    [[nodiscard]] static Redis from_env(env::Reading& env);

    bool operator==(const Redis&) const = default;
};

/// Whether the URL selects a database: a "unix" URL by a "db" query parameter, any other by a
/// non-empty path once its leading and trailing slashes are gone. A URL that doesn't parse doesn't.
[[nodiscard]] bool selects_database(std::string_view url);

}  // namespace halvern::config::redis
