/*
 * Small helpers that build response cookies: plain ones, long-lived ones and ones that delete a
 * cookie.
 */
#include <halvern/cookie/builder.hpp>

#include <halvern/clock/now.hpp>

namespace halvern::cookie::builder {

Cookie build(std::string name, std::string value) {
    Cookie cookie;
    cookie.name = std::move(name);
    cookie.value = std::move(value);
    return cookie;
}

Cookie forever(Cookie cookie) {
    cookie.max_age = kForever;
    return cookie;
}

Cookie forget(std::string name) {
    Cookie cookie = build(std::move(name), {});
    // Sets both Max-Age 0 and an Expires a year back, so a client honouring either one drops the
    // cookie.
    cookie.max_age = std::chrono::seconds(0);
    cookie.expires = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        clock::system_now() - std::chrono::days(365));
    return cookie;
}

}  // namespace halvern::cookie::builder
