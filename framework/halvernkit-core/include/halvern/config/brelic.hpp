#pragma once

#include <halvern/config/env.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::config::brelic {

/// Which connections may send client events.
enum class ClientEvents { all, members, none };

/// The server's certificate and, optionally, its key.
struct Tls {
    std::filesystem::path cert;
    std::optional<std::filesystem::path> key;
    bool operator==(const Tls&) const = default;
};

struct RateLimit {
    std::uint32_t max_attempts = 60;
    env::Seconds decay{60};
    bool terminate = false;
    bool operator==(const RateLimit&) const = default;
};

/// One application the broadcast server serves, with its limits.
struct BrelicApp {
    std::string app_id;
    std::string key;
    std::string secret;
    std::vector<std::string> allowed_origins{"*"};
    env::Seconds ping_interval{60};
    env::Seconds activity_timeout{30};
    std::optional<RateLimit> rate_limit;
    std::uint64_t max_message_size = 10000;
    std::optional<std::uint64_t> max_connections;  ///< none: no limit
    std::uint64_t max_channels_per_connection = 1000;
    ClientEvents accept_client_events_from = ClientEvents::members;

    BrelicApp() = default;
    /// The credentials with every limit at its default.
    BrelicApp(std::string app_id, std::string key, std::string secret)
        : app_id(std::move(app_id)), key(std::move(key)), secret(std::move(secret)) {}

    bool operator==(const BrelicApp&) const = default;
};

inline constexpr std::string_view kAllInterfaces = "0.0.0.0";

/// The WebSocket broadcast server: where it listens, its TLS files, its request limit and its
/// applications. Default-constructed: all interfaces, port 8080, no path, no TLS, no applications.
struct Brelic {
    std::string host{kAllInterfaces};
    std::uint16_t port = 8080;
    std::string path;
    std::uint64_t max_request_size = 10000;
    std::optional<Tls> tls;
    std::vector<BrelicApp> apps;

    /// `BRELIC_SERVER_*`, `BRELIC_MAX_REQUEST_SIZE`, and one application when `BRELIC_APP_ID` is set.
    [[nodiscard]] static Brelic server_from_env(env::Reading& env);
    /// The application of `BRELIC_APP_*`.
    [[nodiscard]] static BrelicApp apps_from_env(env::Reading& env);

    bool operator==(const Brelic&) const = default;
};

/// `BRELIC_APP_RATE_LIMIT_MAX_ATTEMPTS`, `..._DECAY_SECONDS` and `..._TERMINATE`.
[[nodiscard]] RateLimit read_rate_limit(env::Reading& env);

}  // namespace halvern::config::brelic
