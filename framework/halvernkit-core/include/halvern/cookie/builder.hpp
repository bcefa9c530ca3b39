#pragma once

#include <halvern/cookie/cookie.hpp>

#include <chrono>
#include <string>

namespace halvern::cookie::builder {

/// Max-Age of a cookie kept "forever": 400 days, the longest browsers keep one.
inline constexpr std::chrono::seconds kForever{400LL * 24 * 60 * 60};

/// A cookie with `name` and `value` and every attribute unset.
[[nodiscard]] Cookie build(std::string name, std::string value);

/// `cookie` with Max-Age 400 days; the other attributes stay as they are.
[[nodiscard]] Cookie forever(Cookie cookie);

/// A removal cookie for `name`: empty value, Max-Age 0 and Expires 365 days before the current
/// time (the application clock inside the application). Sent with the path and domain of the
/// cookie it replaces, it makes the browser delete that cookie.
[[nodiscard]] Cookie forget(std::string name);

}  // namespace halvern::cookie::builder
