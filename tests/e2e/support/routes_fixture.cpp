// The journal's application with test-only routes for the end-to-end tests, chosen by the
// environment variable ROUTES_FIXTURE: "posts" (GET /posts and GET /posts/{id}), "twice" (two
// GET /posts routes), "health" (a GET and a POST route on the health path).
#include <halvern/foundation/application_builder.hpp>
#include <halvern/foundation/components.hpp>
#include <halvern/routing/params.hpp>
#include <halvern/routing/table.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace routes_fixture {

using halvern::http::response::Response;
using halvern::routing::table::RouteGroup;

halvern::task::Task<Response> index() { co_return Response::text(200, "posts"); }
halvern::task::Task<Response> other() { co_return Response::text(200, "other"); }
halvern::task::Task<Response> show(halvern::routing::params::Params<std::int64_t> id) {
    co_return Response::text(200, "post " + std::to_string(*id));
}

void routes(RouteGroup& routes) {
    const char* chosen = std::getenv("ROUTES_FIXTURE");
    std::string_view fixture = chosen != nullptr ? chosen : "posts";
    if (fixture == "posts") {
        routes.get("/posts", HALVERN_HANDLER(routes_fixture::index));
        routes.get("/posts/{id}", HALVERN_HANDLER(routes_fixture::show));
    } else if (fixture == "twice") {
        routes.get("/posts", HALVERN_HANDLER(routes_fixture::index));
        routes.get("/posts", HALVERN_HANDLER(routes_fixture::other));
    } else if (fixture == "health") {
        routes.get("/up", HALVERN_HANDLER(routes_fixture::index));
        routes.post("/up", HALVERN_HANDLER(routes_fixture::other));
    } else if (fixture == "health-post") {
        routes.post("/up", HALVERN_HANDLER(routes_fixture::other));
    }
}

}  // namespace routes_fixture

int main(int argc, char** argv) {
    auto builder = halvern::foundation::ApplicationBuilder::configure().with_registration(
        [](halvern::foundation::Components& components, const halvern::config::Config&) {
            components.routes().web(routes_fixture::routes).health("/up");
        });
    return halvern::foundation::main(std::move(builder), argc, argv);
}
