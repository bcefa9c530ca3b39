/*
 * Builds the database settings from the environment. DB_CONNECTION picks the default connection
 * name, DATABASE_URL creates or retargets that connection, and the DB_* tuning keys then override
 * fields of that one connection alone. Read-host entries containing `://` become URLs and all
 * others host names. Under HALVERN_CLOUD, a `+` in a database URL's user information becomes
 * `%20`.
 */
#include <halvern/config/database.hpp>

#include <algorithm>
#include <array>

namespace halvern::config::database {

std::vector<Endpoint> read_endpoints(std::string_view value) {
    std::vector<Endpoint> endpoints;
    for (std::string& item : env::comma_list(value)) {
        bool is_url = item.find("://") != std::string::npos;
        endpoints.push_back(is_url ? Endpoint::url(std::move(item)) : Endpoint::host(std::move(item)));
    }
    return endpoints;
}

std::string normalize_cloud_url(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    static constexpr std::array<std::string_view, 4> kSchemes = {"postgres", "postgresql", "mysql", "mariadb"};
    std::string_view scheme = url.substr(0, scheme_end);
    if (std::find(kSchemes.begin(), kSchemes.end(), scheme) == kSchemes.end()) return std::string(url);
    std::size_t start = scheme_end + 3;
    std::string_view rest = url.substr(start);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // the last "@" ends the user information, so an "@" inside a password stays part of it
    auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, start));
    for (char c : authority.substr(0, at)) {
        if (c == '+') out += "%20";
        else out += c;
    }
    out += url.substr(start + at);
    return out;
}

Database Database::from_env(env::Reading& env) {
    Database database;
    if (auto name = env::read_text(env, "DB_CONNECTION")) database.default_ = std::move(*name);
    // The name is set before read_connection runs, since every lookup there goes through default_.
    return std::move(database).read_connection(env);
}

Database& Database::read_connection(env::Reading& env) & {
    if (auto url = env::read_text(env, "DATABASE_URL")) {
        if (env::read_bool(env, "HALVERN_CLOUD").value_or(false)) *url = normalize_cloud_url(*url);
        // An existing connection of that name only has its options replaced by the URL and keeps
        // its other settings; otherwise a new URL connection is added.
        auto existing = connections.find(default_);
        if (existing != connections.end()) existing->second.options = ConnectOptions::url(std::move(*url));
        else connections.emplace(default_, Connection::url(std::move(*url)));
    }
    // Every key is read, so that a bad value is reported even when no connection will use it.
    auto max_connections = env::read_u32(env, "DB_MAX_CONNECTIONS");
    auto time_precision = env::read_u8(env, "DB_TIME_PRECISION");
    auto read_hosts = env::read_text(env, "DB_READ_HOSTS");
    auto write_url = env::read_text(env, "DB_WRITE_URL");
    auto sticky = env::read_bool(env, "DB_STICKY");
    auto found = connections.find(default_);
    // Without a default connection the tuning values are dropped, though any bad value among them
    // has already been recorded.
    if (found == connections.end()) return *this;
    Connection& connection = found->second;
    if (max_connections) connection.max_connections = *max_connections;
    if (time_precision) connection.time_precision = *time_precision;
    if (read_hosts) connection.read = read_endpoints(*read_hosts);
    if (write_url) connection.write = std::vector{Endpoint::url(std::move(*write_url))};
    if (sticky) connection.sticky = *sticky;
    return *this;
}

Database& Database::connection(std::string_view name, Connection settings) & {
    // A connection with the same name is replaced whole.
    connections.insert_or_assign(std::string(name), std::move(settings));
    return *this;
}

}  // namespace halvern::config::database
