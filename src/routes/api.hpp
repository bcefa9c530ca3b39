#pragma once

#include <halvern/routing/table.hpp>

namespace app::routes::api {

/// The journal's API routes, under the API prefix and the `api` group.
void routes(halvern::routing::table::RouteGroup& routes);

}  // namespace app::routes::api
