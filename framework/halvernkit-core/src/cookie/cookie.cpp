/*
 * Cookie defaults come from the session configuration: its attribute defaults and whether cookies
 * are Secure.
 */
#include <halvern/cookie/cookie.hpp>

#include <halvern/config/config.hpp>

namespace halvern::cookie {

void apply_defaults(Cookie& cookie, const config::Config& config) {
    config.session.apply_cookie_defaults(cookie.attributes, config);
}

bool secure_default(const config::Config& config) noexcept { return config.session_secure(); }

}  // namespace halvern::cookie
