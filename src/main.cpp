#include <halvern/foundation/application_builder.hpp>
#include <halvern/foundation/components.hpp>

#include "database/migrations.hpp"
#include "http/middleware/example_middleware.hpp"
#include "routes/api.hpp"
#include "routes/web.hpp"

// The journal declares what it has on the builder and hands it to the framework, which builds
// the application and runs one console command.
static halvern::foundation::ApplicationBuilder build_application() {
    return halvern::foundation::ApplicationBuilder::configure()
        .instance(std::make_shared<halvern::db::migrations::Migrations>(app::database::migrations()))
        .with_registration(
            [](halvern::foundation::Components& components, const halvern::config::Config&) {
                // SEAM(broadcasting): the channels file, in the `web` group, follows the API file.
                components.routes().web(app::routes::web::routes).api(app::routes::api::routes).health("/up");
                // SEAM(inertia): `HandleInertiaRequests` joins the `web` group first, before the journal's own step.
                components.middleware().web.append_list(
                    halvern::http::middleware::pipeline::MiddlewareList::from_fn<&app::http::middleware::example_middleware>(
                        "app::http::middleware::example_middleware"));
            });
}

int main(int argc, char** argv) { return halvern::foundation::main(build_application(), argc, argv); }
