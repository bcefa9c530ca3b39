#pragma once

#include <halvern/config/env.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::config {
struct Config;
}  // namespace halvern::config

namespace halvern::config::session {

/// The store that keeps sessions; `custom` names a store the application registers.
struct SessionDriver {
    enum class Kind : std::uint8_t { file, database, redis, cookie, memory, custom };
    Kind kind = Kind::cookie;
    std::string custom_name;  ///< the lowercased store name, for `custom` only

    bool operator==(const SessionDriver&) const = default;
};

/// A session driver name: the five built-in names in any ASCII case, else a custom store with the
/// lowercased name; an empty name is refused.
[[nodiscard]] std::expected<SessionDriver, env::Problem> parse_driver(std::string_view name);

enum class SameSite : std::uint8_t { lax, strict, none };

/// The odds with which a request also runs the store's clean-up of expired sessions.
struct Lottery {
    std::uint32_t chances = 2;
    std::uint32_t total = 100;
    bool operator==(const Lottery&) const = default;
};

/// The attributes of a cookie being built that the cookie code may leave unset; none means the
/// cookie doesn't set that attribute yet.
struct CookieAttributes {
    std::optional<std::string> path;
    std::optional<std::string> domain;
    std::optional<bool> secure;
    std::optional<bool> http_only;
    std::optional<SameSite> same_site;
    bool operator==(const CookieAttributes&) const = default;
};

/// The request session's store, lifetime and cookie. A default-constructed value holds the
/// defaults.
struct Session {
    SessionDriver driver;
    env::Seconds lifetime{120 * 60};  ///< how long an idle session lives
    bool expire_on_close = false;
    bool encrypt = false;
    std::filesystem::path files = "storage/framework/sessions";
    std::optional<std::string> connection;
    std::string table = "sessions";
    Lottery lottery;
    std::string cookie = "halvern_session";
    std::string path = "/";
    std::optional<std::string> domain;
    std::optional<bool> secure;  ///< none: derived from the application URL
    bool http_only = true;
    SameSite same_site = SameSite::lax;

    /// The defaults overridden by the `SESSION_*` keys; the cookie name falls back on the slug
    /// of `APP_NAME`. Bad values become problems in `env` and keep the default.
    [[nodiscard]] static Session from_env(env::Reading& env);

    /// Whether cookies get the Secure attribute: `secure` when set, else whether `app_url`'s
    /// scheme is https, in any case (a scheme is case-insensitive, so "HTTPS://" counts).
    [[nodiscard]] bool secure_for(std::string_view app_url) const noexcept;

    /// Fills in each attribute that `cookie` doesn't set yet: the section's path and domain,
    /// `config.session_secure()`, HttpOnly (always true here) and the section's SameSite.
    void apply_cookie_defaults(CookieAttributes& cookie, const Config& config) const;

    bool operator==(const Session&) const = default;
};

/// The session cookie name for an application name: its slug followed by "_session".
[[nodiscard]] std::string cookie_for(std::string_view app_name);

}  // namespace halvern::config::session
