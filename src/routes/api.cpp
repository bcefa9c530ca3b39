/*
 * Registers the API routes: GET /version answers a JSON object with the framework's version under
 * "halvern", and any unmatched API path falls back to a 404 error.
 */
#include "routes/api.hpp"

#include <halvern/error/error.hpp>
#include <halvern/json/value.hpp>
#include <halvern/task/task.hpp>
#include <halvern/version.hpp>

#include <string>

namespace app::routes::api {

void routes(halvern::routing::table::RouteGroup& routes) {
    routes.get("/version", []() -> halvern::task::Task<halvern::json::Value> {
        halvern::json::Object version;
        version.insert_or_assign("halvern", halvern::json::Value(std::string(halvern::version())));
        co_return halvern::json::Value(std::move(version));
    });
    routes.fallback([]() -> halvern::task::Task<halvern::error::Error> {
        co_return halvern::error::Error::from_status(404);
    });
}

}  // namespace app::routes::api
