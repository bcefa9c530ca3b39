#pragma once

#include <halvern/config/env.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace halvern::config::server {

/// Where the built-in HTTP server listens unless told otherwise.
inline constexpr std::string_view kDefaultHost = "127.0.0.1";
/// All interfaces, for the hosted platform.
inline constexpr std::string_view kCloudHost = "::";

/// What the built-in HTTP server takes from the environment. A default-constructed value holds
/// the defaults. Plain data, immutable once read.
struct Server {
    std::string host{kDefaultHost};
    std::uint16_t port = 8000;
    env::Seconds shutdown_timeout{20};  ///< how long a graceful shutdown waits for work in progress
    std::uint64_t max_connections = 8192;
    std::uint64_t max_file_uploads = 20;  ///< most files one form may upload
    std::uint64_t max_input_vars = 1000;  ///< most fields one form may have

    /// The defaults overridden by `SERVER_*`, with `HALVERN_CLOUD` and `PORT` for the hosted
    /// platform. Bad values become problems in `env` and keep the default.
    [[nodiscard]] static Server from_env(env::Reading& env);

    bool operator==(const Server&) const = default;
};

}  // namespace halvern::config::server
