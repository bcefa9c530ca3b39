/*
 * Builds server settings: host, port, shutdown timeout, and limits on connections, file uploads
 * and input variables. When HALVERN_CLOUD is true, an absent SERVER_HOST falls back to kCloudHost,
 * and an absent SERVER_PORT falls back to the platform's PORT variable.
 */
#include <halvern/config/server.hpp>


#include <charconv>
#include <optional>

namespace halvern::config::server {
namespace {

// The platform's own `PORT`: a decimal port with an optional "+", where anything unusable (0
// included) means no port at all, silently.
std::optional<std::uint16_t> platform_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Only one "+" is dropped, so "+8080" reads as 8080 while "++8080" and "-1" give no port.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // Trailing text, a value too large for 16 bits, and 0 all give no port; for example "8080x"
    // and "70000".
    if (ec != std::errc() || end != text.data() + text.size() || port == 0) return std::nullopt;
    return port;
}

std::optional<std::uint16_t> read_port(env::Reading& env, bool cloud) {
    // Outside the cloud, or whenever SERVER_PORT is set, only SERVER_PORT is used, even when it
    // then fails to read; PORT is not tried.
    if (!cloud || env::lookup(env, "SERVER_PORT")) return env::read_u16(env, "SERVER_PORT");
    auto text = env::lookup(env, "PORT");
    return text ? platform_port(*text) : std::nullopt;
}

}  // namespace

Server Server::from_env(env::Reading& env) {
    Server server;
    auto host = env::lookup(env, "SERVER_HOST");
    // Read before the host is chosen, because the cloud flag decides the fallback host.
    bool cloud = env::read_bool(env, "HALVERN_CLOUD").value_or(false);
    if (host) server.host = std::move(*host);
    else if (cloud) server.host = kCloudHost;
    if (auto port = read_port(env, cloud)) server.port = *port;
    if (auto timeout = env::read_seconds(env, "SERVER_SHUTDOWN_TIMEOUT")) server.shutdown_timeout = *timeout;
    if (auto n = env::read_u64(env, "SERVER_MAX_CONNECTIONS")) server.max_connections = *n;
    if (auto n = env::read_u64(env, "SERVER_MAX_FILE_UPLOADS")) server.max_file_uploads = *n;
    if (auto n = env::read_u64(env, "SERVER_MAX_INPUT_VARS")) server.max_input_vars = *n;
    return server;
}

}  // namespace halvern::config::server
