/*
 * Helpers for request handlers: one checks the current route's parameters and one loads the
 * signed-in user from the session.
 */
#include <halvern/auth/user_argument.hpp>

#include <halvern/routing/current_route.hpp>

namespace halvern::auth::guard {

bool route_has_parameter(const Request& request, std::string_view name) {
    const auto* route = request.extensions().get<routing::table::CurrentRoute>();
    if (route == nullptr) return false;
    for (const auto& [parameter, value] : route->parameters()) {
        if (parameter == name) return true;
    }
    return false;
}

// Resolves the session guard for the kind and then its user. Any error passes through unchanged,
// and a missing user becomes a 401 error.
task::Task<Result<UserRecord>> signed_in_user(const Request& request, UserKind kind) {
    auto guard = co_await SessionGuard::of_request(request, kind);
    if (!guard) co_return std::unexpected(std::move(guard).error());
    auto user = co_await guard->user();
    if (!user) co_return std::unexpected(std::move(user).error());
    if (!*user) co_return std::unexpected(error::Error::from_status(401));
    co_return std::move(**user);
}

}  // namespace halvern::auth::guard
