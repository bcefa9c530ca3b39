#pragma once

#include <halvern/auth/guard.hpp>
#include <halvern/hash.hpp>
#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>
#include <halvern/session/session.hpp>

#include "models/user.hpp"

#include <string>

namespace app::http::handlers::sessions {

/// The sign-in form's fields: the e-mail, lower-cased, and the password.
struct Credentials {
    std::string email;
    halvern::hash::Password password;
    bool remember = false;

    static halvern::task::Task<halvern::Result<Credentials>> from_request(halvern::http::request::Request& request);
};

/// The sign-in page.
halvern::task::Task<halvern::http::response::Response> create(halvern::session::Session session);
/// Signs the user in and sends them where they were going, else to the studio.
halvern::task::Task<halvern::Result<halvern::http::response::Response>> store(
    halvern::auth::guard::Auth<models::user::User> auth, Credentials credentials);
/// Signs the user out.
halvern::task::Task<halvern::Result<halvern::http::response::Response>> destroy(
    halvern::auth::guard::Auth<models::user::User> auth);

}  // namespace app::http::handlers::sessions
