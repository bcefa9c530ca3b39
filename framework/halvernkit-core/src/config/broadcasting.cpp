/*
 * Builds the broadcasting settings from the environment and checks a Brelic connection only when
 * it is looked up by name. from_env always registers a "brelic" connection. Its endpoint origin is
 * assembled from the host, port and scheme keys, which default to localhost, 8080 and http.
 * connection() finds a named connection and, for a Brelic one, runs validate(). validate() checks
 * the app ID's characters, that a key and secret are present, that the endpoint is a bare HTTP(S)
 * origin, and that the timeout is nonzero and fits the steady clock.
 */
#include <halvern/config/broadcasting.hpp>

#include <halvern/str/ascii.hpp>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <arpa/inet.h>

#include <chrono>

namespace halvern::config::broadcasting {
namespace {

// Every IPv6 address has a colon; a host name (the default "localhost") never reaches the C
// library's parser, whose part of the library a short command then never has to map.
bool is_ipv6_address(const std::string& text) {
    if (text.find(':') == std::string::npos) return false;
    in6_addr address{};
    return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

bool is_app_id_character(char c) {
    return str::ascii::is_alphanumeric(c) || c == '_' || c == '-';
}

// Whether `timeout` can be added to the current instant of the clock that timers use.
bool fits_after_now(env::Seconds timeout) {
    using Clock = std::chrono::steady_clock;
    // Room left before the steady clock's duration would overflow. For example, if now lies 90
    // seconds below the maximum, timeouts up to 90 seconds fit; duration_cast truncates any
    // fractional second left over.
    const auto left = Clock::duration::max() - Clock::now().time_since_epoch();
    return timeout.count() <= static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(left).count());
}

}  // namespace

std::optional<std::string> BrelicConnection::validate() const {
    // An empty ID fails, as does any character other than ASCII letters, digits, underscore and
    // hyphen. "my-app_1" passes; "my app" fails on the space.
    if (app_id.empty() || !std::all_of(app_id.begin(), app_id.end(), is_app_id_character))
        return "Brelic requires an application ID containing only ASCII letters, digits, underscores, or hyphens";
    if (key.empty() || secret.empty()) return "Brelic requires an application key and secret";
    // A parse failure means the text isn't a URI at all; a parsed URI can still be refused by the
    // origin check below.
    auto url = boost::urls::parse_uri(endpoint);
    if (!url) return "Brelic requires a valid HTTP or HTTPS origin";
    // An origin written without a path has the path "/" once normalised; here it is empty.
    const bool is_origin = (str::ascii::iequals(url->scheme(), "http") || str::ascii::iequals(url->scheme(), "https")) &&
                           url->has_authority() && !url->encoded_host().empty() && !url->has_userinfo() &&
                           !url->has_query() && !url->has_fragment() &&
                           (url->encoded_path().empty() || url->encoded_path() == "/");
    if (!is_origin)
        return "Brelic endpoint must be an HTTP or HTTPS origin without credentials, path, query, or fragment";
    // A zero timeout is refused, and so is one large enough that adding it to now would overflow
    // the steady clock.
    if (timeout.count() == 0 || !fits_after_now(timeout)) return "Brelic requires a finite, nonzero request timeout";
    return std::nullopt;
}

Broadcasting Broadcasting::from_env(env::Reading& env) {
    Broadcasting broadcasting;
    if (auto name = env::read_text(env, "BROADCAST_CONNECTION")) broadcasting.default_ = std::move(*name);
    broadcasting.queue_connection = env::read_text(env, "BROADCAST_QUEUE_CONNECTION");
    broadcasting.queue = env::read_text(env, "BROADCAST_QUEUE");

    std::string host = env::read_text(env, "BRELIC_HOST").value_or("localhost");
    if (is_ipv6_address(host)) host = fmt::format("[{}]", host);
    const std::uint16_t port = env::read_u16(env, "BRELIC_PORT").value_or(8080);
    const std::string scheme = env::read_text(env, "BRELIC_SCHEME").value_or("http");
    BrelicConnection brelic(env::read_text(env, "BRELIC_APP_ID").value_or(""),
                            env::read_text(env, "BRELIC_APP_KEY").value_or(""),
                            env::read_text(env, "BRELIC_APP_SECRET").value_or(""));
    // The scheme is used as written; anything other than http or https fails only later, when
    // validate runs on lookup.
    brelic.endpoint = fmt::format("{}://{}:{}", scheme, host, port);
    // insert_or_assign replaces any "brelic" entry already present instead of keeping it.
    broadcasting.connections.insert_or_assign("brelic", Connection(std::move(brelic)));
    return broadcasting;
}

std::expected<std::reference_wrapper<const Connection>, std::string> Broadcasting::connection(
    std::string_view name) const {
    const auto it = connections.find(std::string(name));
    if (it == connections.end()) return std::unexpected(fmt::format("broadcast connection `{}` isn't configured", name));
    // Only Brelic connections are validated; other kinds are returned unchecked.
    if (const auto* brelic = std::get_if<BrelicConnection>(&it->second)) {
        if (auto failure = brelic->validate()) return std::unexpected(std::move(*failure));
    }
    // The reference points into connections, so it stays valid only as long as this object and
    // that entry do.
    return std::cref(it->second);
}

}  // namespace halvern::config::broadcasting
