#pragma once

#include <halvern/http/middleware/pipeline.hpp>
#include <halvern/json/record.hpp>
#include <halvern/json/value.hpp>
#include <halvern/session/store.hpp>

#include <cstdint>
#include <string>

namespace halvern::config {
struct Config;
}
namespace halvern::cookie {
struct Cookie;
}

// The `web` group's session middleware: loads the request's session from its cookie and store,
// runs the rest, ages the flash data, saves the session and sets its cookie.
namespace halvern::session::middleware {

/// The container entry the middleware finds its store by: none for the cookie driver, whose
/// whole session travels in the (encrypted) cookie.
struct Backend {
    store::BackendPtr backend;
};

/// The session cookie's content under the cookie driver.
struct CookiePayload {
    std::string id;
    json::Object data;
    /// Unix seconds after which the payload is void.
    std::uint64_t expires = 0;

    static constexpr std::string_view json_name = "CookiePayload";
    static constexpr auto json_fields() {
        return std::tuple{json::field("id", &CookiePayload::id), json::field("data", &CookiePayload::data),
                          json::field("expires", &CookiePayload::expires)};
    }
};

/// Browsers ignore cookies longer than this.
inline constexpr std::size_t kMaxCookieBytes = 4096;

/// The session cookie as the session settings make it (name, path, domain, Secure, HttpOnly,
/// SameSite, Max-Age of the lifetime unless it expires on close), with `value`. The CSRF cookie
/// takes the same attributes.
[[nodiscard]] cookie::Cookie session_cookie(const config::Config& config, std::string name, std::string value);

class StartSession final : public http::middleware::pipeline::Middleware {
public:
    task::Task<Result<http::response::Response>> handle(http::request::Request request,
                                                         http::middleware::pipeline::Next next) const override;
};

}  // namespace halvern::session::middleware
