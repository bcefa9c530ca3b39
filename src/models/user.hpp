#pragma once

#include <halvern/auth/remember_token.hpp>
#include <halvern/db/neutral/civil.hpp>
#include <halvern/hash.hpp>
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

}  // namespace app::models::user

HALVERN_MODEL_COLUMNS(app::models::user::User, "users", id, name, email, email_verified_at, password, remember_token,
                      created_at, updated_at)
