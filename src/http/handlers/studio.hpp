#pragma once

#include <halvern/auth/guard.hpp>
#include <halvern/http/response.hpp>

#include "models/user.hpp"

namespace app::http::handlers::studio {

/// The writing studio's front page, for the signed-in writer.
halvern::task::Task<halvern::Result<halvern::http::response::Response>> index(
    halvern::auth::guard::Auth<models::user::User> auth);

}  // namespace app::http::handlers::studio
