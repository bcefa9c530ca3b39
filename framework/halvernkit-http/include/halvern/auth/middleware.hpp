#pragma once

#include <halvern/errors/error_pages.hpp>
#include <halvern/http/middleware/pipeline.hpp>

#include <fmt/format.h>

#include <optional>

// The route middlewares that let only signed-in users, or only guests, reach a handler.
namespace halvern::auth::middleware {

/// A guest on an `Authenticate` route: status 401, "Unauthenticated.".
struct Unauthenticated {};

/// Marks the redirect that sent a guest to the login page.
struct GuestRejected {};

/// Only signed-in users pass; a guest gets `Unauthenticated`, which `render_unauthenticated`
/// turns into a redirect to the login page for browsers.
class Authenticate final : public http::middleware::pipeline::Middleware {
public:
    task::Task<Result<http::response::Response>> handle(http::request::Request request,
                                                         http::middleware::pipeline::Next next) const override;
};

/// Only guests pass; a signed-in user is sent to the home page (or the application's "/").
class RedirectIfAuthenticated final : public http::middleware::pipeline::Middleware {
public:
    task::Task<Result<http::response::Response>> handle(http::request::Request request,
                                                         http::middleware::pipeline::Next next) const override;
};

/// The error renderer of `Unauthenticated` for page requests: a redirect to the login page,
/// remembering a GET's URL as "url.intended"; none (the plain 401) for JSON requests or without
/// a login page.
[[nodiscard]] std::optional<http::response::Response> render_unauthenticated(const error::Error& error,
                                                                           const http::request::Request& request,
                                                                           std::uint16_t status);

}  // namespace halvern::auth::middleware

template <>
struct fmt::formatter<halvern::auth::middleware::Unauthenticated> : fmt::formatter<std::string_view> {
    auto format(const halvern::auth::middleware::Unauthenticated&, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format("Unauthenticated.", ctx);
    }
};
