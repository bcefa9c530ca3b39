#pragma once

#include <halvern/auth/guard.hpp>
#include <halvern/auth/social/drivers.hpp>
#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>

#include <functional>
#include <string>
#include <string_view>

// Signing users in through outside OAuth 2.0 providers: the redirect to the provider and the
// callback that comes back from it.
namespace halvern::auth::social {

/// The session key holding the state of the sign-in under way.
inline constexpr std::string_view kStateKey = "_social.state";

/// Starts a sign-in at the provider of `key`: remembers a fresh state in the session and answers
/// the redirect to the provider's authorization page. Social errors come as errors whose cause is
/// a `SocialError`.
[[nodiscard]] task::Task<Result<http::response::Response>> redirect(const http::request::Request& request,
                                                                   std::string key);

/// Finishes a sign-in at the provider of `key`: checks the callback's state against the
/// session's (which is used up either way), exchanges the code for a token and reads the profile.
[[nodiscard]] task::Task<Result<SocialUser>> callback(const http::request::Request& request, std::string key);

/// `callback`, then the application's user for the profile, signed in through the session guard.
template <AuthUser U>
task::Task<Result<U>> sign_in(const http::request::Request& request, std::string key,
                              std::function<task::Task<Result<U>>(SocialUser)> user_for) {
    auto finishing = callback(request, std::move(key));
    auto profile = co_await std::move(finishing);
    if (!profile) co_return std::unexpected(std::move(profile).error());
    auto resolving = user_for(std::move(*profile));
    auto user = co_await std::move(resolving);
    if (!user) co_return std::unexpected(std::move(user).error());
    auto auth = co_await guard::Auth<U>::from_head(request);
    if (!auth) co_return std::unexpected(std::move(auth).error());
    auto logging_in = auth->login(*user, false);
    auto logged_in = co_await std::move(logging_in);
    if (!logged_in) co_return std::unexpected(std::move(logged_in).error());
    co_return std::move(*user);
}

}  // namespace halvern::auth::social

