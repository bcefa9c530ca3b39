#pragma once

#include <halvern/auth/guard.hpp>
#include <halvern/hash.hpp>
#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>
#include <halvern/inertia/render.hpp>
#include <halvern/json/record.hpp>
#include <halvern/validation/form_request.hpp>

#include "models/user.hpp"

#include <string>
#include <string_view>
#include <tuple>

namespace app::http::handlers::sessions {

/// The sign-in form: the e-mail (lower-cased before its rules) and the password.
struct Login {
    std::string email;
    halvern::hash::Password password;

    static constexpr std::string_view json_name = "Login";
    static constexpr auto json_fields() {
        return std::tuple{halvern::json::field("email", &Login::email), halvern::json::field("password", &Login::password)};
    }
    static halvern::validation::Rules rules();
    void prepare();
};

/// The client's address as text, for keys that count per address.
struct ClientAddress {
    std::string text;
    static halvern::task::Task<halvern::Result<ClientAddress>> from_head(const halvern::http::request::Request& request);
};

/// The cache name that counts the failed sign-ins of an address from a client.
[[nodiscard]] std::string limit_key(std::string_view email, std::string_view address);

/// The sign-in page.
halvern::task::Task<halvern::inertia::InertiaResponse> create();
/// Signs the user in and sends them where they were going, else to the studio. Five tries a
/// minute for one address from one client, each counted before its password is checked and all
/// forgotten on a success, refuse further tries.
halvern::task::Task<halvern::Result<halvern::http::response::Response>> store(
    halvern::auth::guard::Auth<models::user::User> auth, ClientAddress client, halvern::validation::Valid<Login> form);
/// Signs the user out and clears the browser's history of the signed-in pages.
halvern::task::Task<halvern::Result<halvern::http::response::Response>> destroy(
    halvern::auth::guard::Auth<models::user::User> auth);

}  // namespace app::http::handlers::sessions
