#pragma once

#include <halvern/auth/registry.hpp>
#include <halvern/auth/request_guard_user.hpp>
#include <halvern/errors/error_pages.hpp>
#include <halvern/http/middleware/pipeline.hpp>
#include <halvern/http/request.hpp>

#include <fmt/format.h>

#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>

namespace halvern::routing::table {
class RouteGroup;
}

// The route middlewares that let only signed-in users, or only guests, reach a handler.
namespace halvern::auth::middleware {

/// A guest on an `Authenticate` route: status 401, "Unauthenticated.".
struct Unauthenticated {};

}  // namespace halvern::auth::middleware

template <>
struct fmt::formatter<halvern::auth::middleware::Unauthenticated> : fmt::formatter<std::string_view> {
    auto format(const halvern::auth::middleware::Unauthenticated&, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format("Unauthenticated.", ctx);
    }
};

namespace halvern::auth::middleware {

/// Marks the redirect that sent a guest to the login page.
struct GuestRejected {};

/// Authenticates a requester from the request alone (a token, a signed header), without a
/// session: none for a request it doesn't authenticate.
template <class G>
concept RequestGuard = std::copy_constructible<G> && requires(const G& guard, const http::request::Request& request) {
    typename G::User;
    { guard.authenticate(request) } -> std::same_as<task::Task<Result<std::optional<Authenticated<typename G::User>>>>>;
};

template <RequestGuard G>
class AuthenticateVia;

/// Only signed-in users pass; a guest gets `Unauthenticated`, which `render_unauthenticated`
/// turns into a redirect to the login page for browsers.
class Authenticate final : public http::middleware::pipeline::Middleware {
public:
    /// `Authenticate` through the request guard `guard` instead of the session guard.
    template <RequestGuard G>
    [[nodiscard]] static AuthenticateVia<G> via(G guard = G{}) {
        return AuthenticateVia<G>(std::move(guard));
    }

    task::Task<Result<http::response::Response>> handle(http::request::Request request,
                                                         http::middleware::pipeline::Next next) const override;
};

/// Only guests pass; a signed-in user is sent to the home page (or the application's "/").
class RedirectIfAuthenticated final : public http::middleware::pipeline::Middleware {
public:
    task::Task<Result<http::response::Response>> handle(http::request::Request request,
                                                         http::middleware::pipeline::Next next) const override;
};

/// Only requesters the request guard G authenticates pass, others get `Unauthenticated`; the
/// user and its `RequestGuardIdentity` go into the request's extensions for the handler.
template <RequestGuard G>
class AuthenticateVia final : public http::middleware::pipeline::Middleware {
public:
    explicit AuthenticateVia(G guard) : guard_(std::move(guard)) {}

    task::Task<Result<http::response::Response>> handle(http::request::Request request,
                                                         http::middleware::pipeline::Next next) const override {
        auto authenticating = guard_.authenticate(std::as_const(request));
        auto authenticated = co_await std::move(authenticating);
        if (!authenticated) co_return std::unexpected(std::move(authenticated).error());
        if (!*authenticated) co_return std::unexpected(error::Error::make_with_status(401, Unauthenticated{}));
        request.extensions().insert(std::move((*authenticated)->identity));
        request.extensions().insert(RequestGuardUser<typename G::User>{std::move((*authenticated)->user)});
        co_return co_await std::move(next).run(std::move(request));
    }

private:
    G guard_;
};

/// Adds `Authenticate` or `RedirectIfAuthenticated` to the middleware of the routes `group`
/// declares from now on.
template <class M>
    requires std::same_as<M, Authenticate> || std::same_as<M, RedirectIfAuthenticated>
void register_(routing::table::RouteGroup& group);

extern template void register_<Authenticate>(routing::table::RouteGroup& group);
extern template void register_<RedirectIfAuthenticated>(routing::table::RouteGroup& group);

/// The error renderer of `Unauthenticated` for page requests: a redirect to the login page,
/// remembering a GET's URL as "url.intended"; none (the plain 401) for JSON requests or without
/// a login page.
[[nodiscard]] std::optional<http::response::Response> render_unauthenticated(const error::Error& error,
                                                                           const http::request::Request& request,
                                                                           std::uint16_t status);

}  // namespace halvern::auth::middleware
