#pragma once

#include <halvern/http/middleware/pipeline.hpp>

#include <string>
#include <string_view>
#include <vector>

// Cross-site request forgery protection of the `web` group: a state-changing request must be a
// same-origin fetch or carry the session's CSRF token; every response gets the "XSRF-TOKEN" cookie.
namespace halvern::session::forgery {

/// Whether the received `path` matches the exempt `pattern`: both trimmed of "/", compared whole,
/// `*` matching any run of characters.
[[nodiscard]] bool path_is_exempt(std::string_view path, std::string_view pattern) noexcept;

class PreventRequestForgery final : public http::middleware::pipeline::Middleware {
public:
    /// Path patterns exempt from the check.
    std::vector<std::string> except;
    /// Trust only "sec-fetch-site": no token check, no "XSRF-TOKEN" cookie.
    bool origin_only = false;
    /// Accept "same-site" as well as "same-origin".
    bool allow_same_site = false;

    task::Task<Result<http::response::Response>> handle(http::request::Request request,
                                                         http::middleware::pipeline::Next next) const override;
};

}  // namespace halvern::session::forgery
