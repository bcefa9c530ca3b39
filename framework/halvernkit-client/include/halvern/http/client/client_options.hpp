#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace halvern::http::client {

/// The settings of the network client a `Client` builds on first use (its connection pool and
/// TLS set-up). TLS always verifies the peer against the system's roots plus `root_certificates`;
/// nothing turns verification off.
struct PlatformOptions {
    /// Limit for establishing a connection (resolve, connect, TLS handshake); zero: none of its own.
    std::chrono::nanoseconds connect_timeout{0};
    /// Redirects followed before the request fails; zero follows none (the 3xx is the answer).
    std::size_t max_redirects = 10;
    /// Extra trusted roots, PEM text, beside the system's.
    std::vector<std::string> root_certificates;
    /// How long a pooled connection may stay idle before it is closed.
    std::chrono::nanoseconds pool_idle_timeout = std::chrono::seconds(90);
    /// Idle connections kept per scheme, host and port.
    std::size_t pool_max_idle_per_host = 32;
};

/// A customisation of the platform client's settings, applied in order when it is built.
using ClientOption = std::shared_ptr<const std::function<PlatformOptions(PlatformOptions)>>;

/// Wraps `function` as a `ClientOption`.
template <class F>
[[nodiscard]] ClientOption client_option(F function) {
    return std::make_shared<const std::function<PlatformOptions(PlatformOptions)>>(std::move(function));
}

}  // namespace halvern::http::client
