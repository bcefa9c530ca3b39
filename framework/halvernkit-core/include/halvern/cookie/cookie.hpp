#pragma once

#include <halvern/config/session.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace halvern::config {
struct Config;
}

namespace halvern::cookie {

using SameSite = config::session::SameSite;

/// A cookie as RFC 6265 defines it: a name, a value and attributes, each unset or set. Names and
/// values are held unchanged (they are percent-encoded only in the header text). Unset and
/// explicitly set attributes differ: defaults fill only the unset ones.
struct Cookie {
    std::string name;
    std::string value;
    /// Path, Domain, Secure, HttpOnly and SameSite.
    config::session::CookieAttributes attributes;
    std::optional<std::chrono::seconds> max_age;
    std::optional<std::chrono::system_clock::time_point> expires;

    friend bool operator==(const Cookie&, const Cookie&) = default;
};

/// Fills the unset attributes from the session section: its path; its domain when one is
/// configured (else host-only); Secure from `secure_default`; HttpOnly on; its SameSite.
void apply_defaults(Cookie& cookie, const config::Config& config);

/// Whether cookies get Secure by default: `SESSION_SECURE_COOKIE` when set, else whether the
/// application URL's scheme is https.
[[nodiscard]] bool secure_default(const config::Config& config) noexcept;

}  // namespace halvern::cookie
