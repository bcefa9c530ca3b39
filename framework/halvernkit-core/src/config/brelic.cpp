/*
 * Reads the Brelic server settings and one application from environment keys. Each field starts
 * from its type's default value, and only fields whose key is set are overwritten. server_from_env
 * fills the host, port, path, request size and TLS, then adds an application through apps_from_env
 * only when BRELIC_APP_ID is set. The rate limit is read only when rate limiting is switched on.
 */
#include <halvern/config/brelic.hpp>


namespace halvern::config::brelic {
namespace {

// Only these exact lowercase words match; any other text, such as "All", gives a message listing
// the accepted words.
std::expected<ClientEvents, std::string> parse_client_events(std::string_view text) {
    if (text == "all") return ClientEvents::all;
    if (text == "members") return ClientEvents::members;
    if (text == "none") return ClientEvents::none;
    return std::unexpected(std::string("expected `all`, `members`, or `none`"));
}

}  // namespace

// Unset keys keep RateLimit's default values, so setting only the decay changes nothing else.
RateLimit read_rate_limit(env::Reading& env) {
    RateLimit limit;
    if (auto attempts = env::read_u32(env, "BRELIC_APP_RATE_LIMIT_MAX_ATTEMPTS")) limit.max_attempts = *attempts;
    if (auto decay = env::read_seconds(env, "BRELIC_APP_RATE_LIMIT_DECAY_SECONDS")) limit.decay = *decay;
    if (auto terminate = env::read_bool(env, "BRELIC_APP_RATE_LIMIT_TERMINATE")) limit.terminate = *terminate;
    return limit;
}

BrelicApp Brelic::apps_from_env(env::Reading& env) {
    BrelicApp app(env::read_text(env, "BRELIC_APP_ID").value_or(""), env::read_text(env, "BRELIC_APP_KEY").value_or(""),
                  env::read_text(env, "BRELIC_APP_SECRET").value_or(""));
    // An unset flag counts as false, so rate_limit keeps its default even when the rate-limit keys
    // themselves are set.
    if (env::read_bool(env, "BRELIC_APP_RATE_LIMITING_ENABLED").value_or(false)) app.rate_limit = read_rate_limit(env);
    if (auto origins = env::read_comma_list(env, "BRELIC_APP_ALLOWED_ORIGINS")) app.allowed_origins = std::move(*origins);
    if (auto ping = env::read_seconds(env, "BRELIC_APP_PING_INTERVAL")) app.ping_interval = *ping;
    if (auto timeout = env::read_seconds(env, "BRELIC_APP_ACTIVITY_TIMEOUT")) app.activity_timeout = *timeout;
    if (auto size = env::read_u64(env, "BRELIC_APP_MAX_MESSAGE_SIZE")) app.max_message_size = *size;
    // Unlike the neighbouring fields, the optional result is assigned as it is, so an unset key
    // always leaves max_connections empty, overriding any default.
    app.max_connections = env::read_u64(env, "BRELIC_APP_MAX_CONNECTIONS");
    if (auto channels = env::read_u64(env, "BRELIC_APP_MAX_CHANNELS_PER_CONNECTION"))
        app.max_channels_per_connection = *channels;
    if (auto events = env::read_with(env, "BRELIC_APP_ACCEPT_CLIENT_EVENTS_FROM", parse_client_events))
        app.accept_client_events_from = *events;
    return app;
}

Brelic Brelic::server_from_env(env::Reading& env) {
    Brelic brelic;
    if (auto host = env::read_text(env, "BRELIC_SERVER_HOST")) brelic.host = std::move(*host);
    if (auto port = env::read_u16(env, "BRELIC_SERVER_PORT")) brelic.port = *port;
    if (auto path = env::read_text(env, "BRELIC_SERVER_PATH")) brelic.path = std::move(*path);
    if (auto size = env::read_u64(env, "BRELIC_MAX_REQUEST_SIZE")) brelic.max_request_size = *size;
    // The key path is read only when a certificate is given. A key without a certificate is
    // ignored, and a certificate without a key gives a Tls with no key path.
    if (auto cert = env::read_path(env, "BRELIC_SERVER_TLS_CERT"))
        brelic.tls = Tls{std::move(*cert), env::read_path(env, "BRELIC_SERVER_TLS_KEY")};
    // The application ID is read here and again inside apps_from_env; without it, apps stays as
    // default-constructed.
    if (env::read_text(env, "BRELIC_APP_ID")) brelic.apps.push_back(apps_from_env(env));
    return brelic;
}

}  // namespace halvern::config::brelic
