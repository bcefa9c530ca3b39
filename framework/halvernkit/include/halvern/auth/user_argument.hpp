#pragma once

#include <halvern/auth/session_guard.hpp>
#include <halvern/http/request.hpp>
#include <halvern/model/route.hpp>
#include <halvern/routing/handler.hpp>
#include <halvern/routing/model.hpp>
#include <halvern/task/task.hpp>

#include <string>
#include <string_view>

// A handler argument of a user type is the model bound from the route parameter named after it
// when the route has one ("/users/{user}"), and otherwise the signed-in user: a guest is refused
// with 401.
namespace halvern::auth::guard {

/// Whether the route serving the request has a parameter named `name`.
[[nodiscard]] bool route_has_parameter(const Request& request, std::string_view name);
/// The signed-in user of `kind`, or the error 401 for a guest.
[[nodiscard]] task::Task<Result<UserRecord>> signed_in_user(const Request& request, UserKind kind);

}  // namespace halvern::auth::guard

template <::halvern::auth::AuthUser U>
struct halvern::routing::handler::HeadExtraction<U> {
    static ::halvern::task::Task<::halvern::Result<U>> from_head(const ::halvern::http::request::Request& request) {
        std::string name(U::info().morph_name);
        if (::halvern::auth::guard::route_has_parameter(request, name)) {
            auto binding = ::halvern::routing::model::bind<U>(request, std::move(name));
            co_return co_await std::move(binding);
        }
        auto resolving = ::halvern::auth::guard::signed_in_user(request, ::halvern::auth::guard::user_kind<U>());
        auto user = co_await std::move(resolving);
        if (!user) co_return std::unexpected(std::move(user).error());
        co_return ::halvern::auth::guard::user_of<U>(*user);
    }
};
