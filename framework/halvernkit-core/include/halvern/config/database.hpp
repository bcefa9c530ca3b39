#pragma once

#include <halvern/config/env.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvern::config::database {

/// Ready SQLite connect options, defined by the SQL access layer; this section only carries them.
struct SqliteConnectOptions;

/// How to connect: a URL whose scheme names the backend, or ready SQLite options (code only).
struct ConnectOptions {
    struct Url {
        std::string url;
        bool operator==(const Url&) const = default;
    };
    struct Sqlite {
        std::shared_ptr<const SqliteConnectOptions> options;
        bool operator==(const Sqlite&) const = default;
    };
    std::variant<Url, Sqlite> form;

    [[nodiscard]] static ConnectOptions url(std::string url) { return {Url{std::move(url)}}; }
    bool operator==(const ConnectOptions&) const = default;
};

/// A read or write endpoint: a bare host, or a complete URL.
struct Endpoint {
    enum class Kind : std::uint8_t { host, url };
    Kind kind = Kind::host;
    std::string address;

    [[nodiscard]] static Endpoint host(std::string address) { return {Kind::host, std::move(address)}; }
    [[nodiscard]] static Endpoint url(std::string address) { return {Kind::url, std::move(address)}; }
    bool operator==(const Endpoint&) const = default;
};

/// The read endpoints of a `DB_READ_HOSTS` value: split at ",", trimmed, empty items dropped; an
/// item holding "://" is a URL endpoint, any other a host.
[[nodiscard]] std::vector<Endpoint> read_endpoints(std::string_view value);

/// The settings of one connection.
struct Connection {
    ConnectOptions options;
    std::vector<std::string> statements;  ///< run on every new pooled connection; only code fills it
    std::optional<std::vector<Endpoint>> write;
    std::optional<std::vector<Endpoint>> read;
    std::chrono::seconds acquire_timeout{30};
    std::chrono::seconds idle_timeout{600};
    std::chrono::seconds max_lifetime = std::chrono::minutes(30);
    std::uint32_t max_connections = 10;
    bool sticky = false;
    std::uint8_t time_precision = 6;  ///< digits of fractional seconds kept in timestamps

    explicit Connection(ConnectOptions connect) : options(std::move(connect)) {}
    /// Settings with the defaults that connect with `url`.
    [[nodiscard]] static Connection url(std::string url) { return Connection(ConnectOptions::url(std::move(url))); }

    bool operator==(const Connection&) const = default;
};

/// The default connection's name and every named connection. The environment configures only the
/// default connection; code adds others with `connection`. Default-constructed: "postgres", none.
struct Database {
    std::string default_ = "postgres";  ///< need not name an entry of `connections`
    std::map<std::string, Connection, std::less<>> connections;

    /// `DB_CONNECTION`, then `read_connection`. Bad values become problems in `env`.
    [[nodiscard]] static Database from_env(env::Reading& env);
    /// Applies `DATABASE_URL` and the `DB_*` settings to the default connection, creating it when
    /// `DATABASE_URL` is set; values of keys for a missing connection are read (and reported when
    /// bad) but dropped. Public so that a loader can apply the environment again after adding its
    /// connections in code, letting the environment win.
    Database& read_connection(env::Reading& env) &;
    [[nodiscard]] Database read_connection(env::Reading& env) && { return std::move(read_connection(env)); }
    /// Inserts `settings` under `name`, replacing any connection of that name.
    Database& connection(std::string_view name, Connection settings) &;
    [[nodiscard]] Database connection(std::string_view name, Connection settings) && {
        return std::move(connection(name, std::move(settings)));
    }

    bool operator==(const Database&) const = default;
};

/// A database URL for the hosted platform: for postgres, postgresql, mysql and mariadb URLs every
/// "+" in the user information becomes "%20"; every other URL comes back unchanged.
[[nodiscard]] std::string normalize_cloud_url(std::string_view url);

}  // namespace halvern::config::database
