/*
 * Builds the journal's application description and hands it, with the command-line arguments, to
 * the framework's entry point. The builder registers the database migrations as an instance. It
 * adds the web, API and broadcast-authorization route groups and a health route at /up. It appends
 * the Inertia middleware and then the example middleware to the web group, and sets up session
 * authentication for User.
 */
#include <halvern/auth/guard.hpp>
#include <halvern/broadcast/channels.hpp>
#include <halvern/foundation/application_builder.hpp>
#include <halvern/foundation/components.hpp>

#include "database/migrations.hpp"
#include "http/middleware/example_middleware.hpp"
#include "http/middleware/handle_inertia_requests.hpp"
#include "models/user.hpp"
#include "routes/api.hpp"
#include "routes/channels.hpp"
#include "routes/web.hpp"

// The journal declares what it has on the builder and hands it to the framework, which builds
// the application and runs one console command.
static halvern::foundation::ApplicationBuilder build_application() {
    return halvern::foundation::ApplicationBuilder::configure()
        .instance(std::make_shared<halvern::db::migrations::Migrations>(app::database::migrations()))
        .with_registration(
            [](halvern::foundation::Components& components, const halvern::config::Config&) {
                components.routes()
                    .web(app::routes::web::routes)
                    .api(app::routes::api::routes)
                    .web([](halvern::routing::table::RouteGroup& routes) {
                        // The channel authorization route is added inside a web group, so it
                        // passes the web group's middleware like the journal's own pages.
                        halvern::broadcast::channels::authorization_route(routes, app::routes::channels::routes);
                    })
                    .health("/up");
                // These two calls run in this order, so the Inertia middleware sits before the
                // example middleware in the web list.
                components.middleware().web.append_list(
                    halvern::inertia::middleware(app::http::middleware::HandleInertiaRequests()));
                components.middleware().web.append_list(
                    halvern::http::middleware::pipeline::MiddlewareList::from_fn<&app::http::middleware::example_middleware>(
                        "app::http::middleware::example_middleware"));
            })
        .with_auth([](halvern::auth::AuthConfig& auth) { auth.session<app::models::user::User>(); });
}

int main(int argc, char** argv) { return halvern::foundation::main(build_application(), argc, argv); }
