#pragma once

#include <halvern/config/env.hpp>

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace halvern::config::broadcasting {

inline constexpr std::string_view kDefaultEndpoint = "http://localhost:8080";

/// The broadcast server's signed HTTP API.
struct BrelicConnection {
    std::string app_id;
    std::string key;
    std::string secret;  ///< signs requests; never part of a message
    std::string endpoint{kDefaultEndpoint};
    env::Seconds timeout{10};

    BrelicConnection() = default;
    /// The credentials with the default endpoint and timeout.
    BrelicConnection(std::string app_id, std::string key, std::string secret)
        : app_id(std::move(app_id)), key(std::move(key)), secret(std::move(secret)) {}

    /// The first failed check's message, or none: an application ID of ASCII letters, digits, "_"
    /// and "-"; a key and a secret; an HTTP(S) origin without credentials, path, query or fragment;
    /// a nonzero timeout that can be added to the current instant.
    [[nodiscard]] std::optional<std::string> validate() const;

    bool operator==(const BrelicConnection&) const = default;
};

struct LogConnection {
    bool operator==(const LogConnection&) const = default;
};
struct DiscardConnection {
    bool operator==(const DiscardConnection&) const = default;
};

using Connection = std::variant<BrelicConnection, LogConnection, DiscardConnection>;

/// Through which connection broadcast messages leave, on which queue their deliveries wait, and
/// each named connection. Default-constructed: "discard" by default, no queue, the connections
/// "brelic" (empty credentials), "discard" and "log".
struct Broadcasting {
    std::string default_ = "discard";
    std::optional<std::string> queue_connection;
    std::optional<std::string> queue;
    std::map<std::string, Connection> connections{
        {"brelic", BrelicConnection{}}, {"discard", DiscardConnection{}}, {"log", LogConnection{}}};

    /// `BROADCAST_CONNECTION`, `BROADCAST_QUEUE_CONNECTION`, `BROADCAST_QUEUE`, and the brelic
    /// connection from `BRELIC_HOST`, `BRELIC_PORT`, `BRELIC_SCHEME` and `BRELIC_APP_*`.
    [[nodiscard]] static Broadcasting from_env(env::Reading& env);

    /// The named connection (a reference into this section), a brelic one only once it passes
    /// `validate`; else "broadcast connection `{}` isn't configured" or the check's message.
    [[nodiscard]] std::expected<std::reference_wrapper<const Connection>, std::string> connection(
        std::string_view name) const;

    bool operator==(const Broadcasting&) const = default;
};

}  // namespace halvern::config::broadcasting
