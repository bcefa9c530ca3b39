#include "routes/web.hpp"

#include <halvern/auth/middleware.hpp>
#include <halvern/error/error.hpp>
#include <halvern/http/middleware/throttle.hpp>
#include <halvern/routing/handler.hpp>
#include <halvern/cookie/encrypt_cookies.hpp>
#include <halvern/session/forgery.hpp>
#include <halvern/session/start_session.hpp>
#include <halvern/task/task.hpp>

#include "http/handlers/sessions.hpp"
#include "http/handlers/studio.hpp"

namespace app::routes::web {

namespace {

using halvern::http::middleware::pipeline::MiddlewareList;

}  // namespace

void routes(halvern::routing::table::RouteGroup& routes) {
    // SEAM(journal pages): the post, registration, account and the rest of the studio routes join
    // these groups.
    routes.middleware(MiddlewareList::from(halvern::auth::middleware::RedirectIfAuthenticated()))
        .group([](halvern::routing::table::RouteGroup& guests) {
            guests.get("/login", HALVERN_HANDLER(app::http::handlers::sessions::create));
            guests.post("/login", HALVERN_HANDLER(app::http::handlers::sessions::store))
                .with_middleware(MiddlewareList::from(halvern::http::middleware::throttle::Throttle::per_minute(30)));
        });
    routes.middleware(MiddlewareList::from(halvern::auth::middleware::Authenticate()))
        .group([](halvern::routing::table::RouteGroup& writers) {
            writers.post("/logout", HALVERN_HANDLER(app::http::handlers::sessions::destroy));
            writers.get("/studio", HALVERN_HANDLER(app::http::handlers::studio::index));
        });
    // An unknown path answers 404 with no session: not the CSRF failure, and not the key error of
    // an application without a key.
    routes
        .fallback([]() -> halvern::task::Task<halvern::error::Error> {
            co_return halvern::error::Error::from_status(404);
        })
        .without_middleware<halvern::cookie::EncryptCookies>()
        .without_middleware<halvern::session::middleware::StartSession>()
        .without_middleware<halvern::session::forgery::PreventRequestForgery>();
}

}  // namespace app::routes::web
