#pragma once

#include <halvern/auth/remember_token.hpp>
#include <halvern/db/neutral/civil.hpp>
#include <halvern/hash.hpp>
#include <halvern/json/convert.hpp>
#include <halvern/model/declare.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app::models::user {

/// A writer of the journal: signs in with e-mail and password.
struct User {
    std::int64_t id = 0;
    std::string name;
    std::string email;
    std::optional<halvern::db::neutral::Timestamp> email_verified_at;
    halvern::hash::PasswordHash password;
    std::optional<halvern::auth::remember_token::RememberToken> remember_token;
    halvern::db::neutral::Timestamp created_at{};
    halvern::db::neutral::Timestamp updated_at{};

    HALVERN_MODEL(User);

    /// The field users sign in by.
    static constexpr std::string_view kUsernameField = "email";
    [[nodiscard]] std::int64_t auth_id() const noexcept { return id; }
    [[nodiscard]] std::optional<std::string> auth_password() const { return password.as_str(); }
    void set_auth_password(halvern::hash::PasswordHash hash) { password = std::move(hash); }
    [[nodiscard]] std::optional<std::string> auth_remember_token() const {
        if (!remember_token) return std::nullopt;
        return remember_token->as_str();
    }
    void set_remember_token(halvern::auth::remember_token::RememberToken token) { remember_token = std::move(token); }
};

/// The user's JSON form: id, name, email, email_verified_at, created_at, updated_at. The password
/// hash and the remember token never leave the server.
[[nodiscard]] halvern::json::Value to_json(const User& user);

}  // namespace app::models::user

HALVERN_MODEL_COLUMNS(app::models::user::User, "users", id, name, email, email_verified_at, password, remember_token,
                      created_at, updated_at)

template <>
struct halvern::json::Convert<app::models::user::User> {
    static Expected<Value> to_json(const app::models::user::User& user) { return app::models::user::to_json(user); }
};
