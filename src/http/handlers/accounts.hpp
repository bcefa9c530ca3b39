#pragma once

#include <halvern/auth/guard.hpp>
#include <halvern/hash.hpp>
#include <halvern/http/response.hpp>
#include <halvern/inertia/render.hpp>
#include <halvern/json/record.hpp>
#include <halvern/validation/form_request.hpp>

#include "models/user.hpp"

#include <string>
#include <string_view>
#include <tuple>

namespace app::http::handlers::accounts {

/// The registration form: a name, an unused e-mail (lower-cased before its rules) and a
/// confirmed password.
struct Registration {
    std::string name;
    std::string email;
    halvern::hash::Password password;

    static constexpr std::string_view json_name = "Registration";
    static constexpr auto json_fields() {
        return std::tuple{halvern::json::field("name", &Registration::name),
                          halvern::json::field("email", &Registration::email),
                          halvern::json::field("password", &Registration::password)};
    }
    static halvern::validation::Rules rules();
    void prepare();
};

/// The registration page.
halvern::task::Task<halvern::inertia::InertiaResponse> create();
/// Creates the account, signs its editor in and opens the studio.
halvern::task::Task<halvern::Result<halvern::http::response::Response>> store(
    halvern::auth::guard::Auth<models::user::User> auth, halvern::validation::Valid<Registration> form);

}  // namespace app::http::handlers::accounts
