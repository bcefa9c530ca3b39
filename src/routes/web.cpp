/*
 * Declares the journal's web routes: public reading pages, guest-only sign-in and registration,
 * and writer pages behind authentication, with head titles on the pages. Guest routes pass
 * RedirectIfAuthenticated and writer routes pass Authenticate. Posting a login, a registration or
 * a studio write is throttled under a named limit. The fallback drops cookie encryption, the
 * session and forgery protection, so an unknown path gets a plain 404.
 */
#include "routes/web.hpp"

#include <halvern/auth/middleware.hpp>
#include <halvern/cookie/encrypt_cookies.hpp>
#include <halvern/error/error.hpp>
#include <halvern/head/head.hpp>
#include <halvern/http/middleware/throttle.hpp>
#include <halvern/routing/handler.hpp>
#include <halvern/session/forgery.hpp>
#include <halvern/session/start_session.hpp>
#include <halvern/task/task.hpp>

#include "http/handlers/accounts.hpp"
#include "http/handlers/posts.hpp"
#include "http/handlers/sessions.hpp"
#include "http/handlers/studio.hpp"

namespace app::routes::web {

namespace {

using halvern::head::Head;
using halvern::http::middleware::pipeline::MiddlewareList;
using halvern::http::middleware::throttle::Throttle;

// A writer's creates and edits, counted together per user: room for real writing, too few to
// bury the front page, which lists every published post.
constexpr std::uint32_t kStudioWritesPerMinute = 20;
constexpr std::uint32_t kStudioWritesPerHour = 200;
// An hour in milliseconds, 60 × 60 × 1000 = 3,600,000, the window of the hourly studio limit.
constexpr std::uint64_t kHourMs = 3'600'000;

// Builds a fresh throttle with two limits, 20 per minute and 200 per hour, named studio. Both
// store and update call it, so they share that name.
Throttle studio_writes() {
    return Throttle::per_minute(kStudioWritesPerMinute)
        .and_limit(halvern::rate_limit::Limit(kStudioWritesPerHour, kHourMs))
        .named("studio");
}

}  // namespace

void routes(halvern::routing::table::RouteGroup& routes) {
    // The front page and a single post are open to everyone, outside both middleware groups below.
    routes.get("/", HALVERN_HANDLER(app::http::handlers::posts::index))
        .head(Head::make().title("An independent journal"));
    routes.get("/posts/{id}", HALVERN_HANDLER(app::http::handlers::posts::show));
    routes.middleware(MiddlewareList::from(halvern::auth::middleware::RedirectIfAuthenticated()))
        .group([](halvern::routing::table::RouteGroup& guests) {
            guests.get("/login", HALVERN_HANDLER(app::http::handlers::sessions::create)).head(Head::make().title("Sign in"));
            // Sign-in attempts are held to 30 a minute under the name login.
            guests.post("/login", HALVERN_HANDLER(app::http::handlers::sessions::store))
                .with_middleware(MiddlewareList::from(Throttle::per_minute(30).named("login")));
            guests.get("/register", HALVERN_HANDLER(app::http::handlers::accounts::create))
                .head(Head::make().title("Create an account"));
            // Registration allows only 5 a minute, under its own name.
            guests.post("/register", HALVERN_HANDLER(app::http::handlers::accounts::store))
                .with_middleware(MiddlewareList::from(Throttle::per_minute(5).named("registration")));
        });
    routes.middleware(MiddlewareList::from(halvern::auth::middleware::Authenticate()))
        .group([](halvern::routing::table::RouteGroup& writers) {
            writers.post("/logout", HALVERN_HANDLER(app::http::handlers::sessions::destroy));
            writers.get("/studio", HALVERN_HANDLER(app::http::handlers::studio::index))
                .head(Head::make().title("Writing studio"));
            writers.get("/studio/posts/new", HALVERN_HANDLER(app::http::handlers::studio::create))
                .head(Head::make().title("New post"));
            writers.post("/studio/posts", HALVERN_HANDLER(app::http::handlers::studio::store))
                .with_middleware(MiddlewareList::from(studio_writes()));
            writers.get("/studio/posts/{post}/edit", HALVERN_HANDLER(app::http::handlers::studio::edit))
                .head(Head::make().title("Edit post"));
            writers.put("/studio/posts/{post}", HALVERN_HANDLER(app::http::handlers::studio::update))
                .with_middleware(MiddlewareList::from(studio_writes()));
            // Deleting a post carries no throttle, unlike store and update.
            writers.delete_("/studio/posts/{post}", HALVERN_HANDLER(app::http::handlers::studio::destroy));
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
