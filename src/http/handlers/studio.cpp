#include "http/handlers/studio.hpp"

#include <halvern/html/escape.hpp>
#include <halvern/routing/handler.hpp>

#include <string>

namespace app::http::handlers::studio {

namespace {

using halvern::http::response::Response;

}  // namespace

// Signed-in writers who open a guest page come here.
HALVERN_AUTH_PAGE(home, app::http::handlers::studio::index)

halvern::task::Task<halvern::Result<Response>> index(halvern::auth::guard::Auth<models::user::User> auth) {
    auto user = co_await auth.user();
    if (!user) co_return std::unexpected(std::move(user).error());
    if (!*user) co_return std::unexpected(halvern::error::Error::from_status(401));
    std::string name;
    halvern::html::escape_into((*user)->name, name);
    co_return Response::with_body(200, "text/html; charset=utf-8",
                                  "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Studio</title>"
                                  "</head><body><h1>Studio</h1><p>Signed in as " +
                                      name + ".</p></body></html>\n");
}

}  // namespace app::http::handlers::studio
