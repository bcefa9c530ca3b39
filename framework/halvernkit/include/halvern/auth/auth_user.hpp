#pragma once

#include <halvern/auth/remember_token.hpp>
#include <halvern/hash.hpp>
#include <halvern/model/model.hpp>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::auth {

/// What a user model offers for signing in: its key, stored password hash and remember token,
/// and the name of the field holding the login identifier.
template <class U>
concept AuthUser = model::Model<U> && std::copy_constructible<U> &&
                   requires(const U& user, U& changed, hash::PasswordHash hash, remember_token::RememberToken token) {
                       { user.auth_id() } -> std::convertible_to<std::int64_t>;
                       { user.auth_password() } -> std::convertible_to<std::optional<std::string>>;
                       { changed.set_auth_password(std::move(hash)) };
                       { user.auth_remember_token() } -> std::convertible_to<std::optional<std::string>>;
                       { changed.set_remember_token(std::move(token)) };
                       { U::kUsernameField } -> std::convertible_to<std::string_view>;
                   };

}  // namespace halvern::auth
