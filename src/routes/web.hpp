#pragma once

#include <halvern/routing/table.hpp>

namespace app::routes::web {

/// The journal's web routes, which pass the `web` group.
void routes(halvern::routing::table::RouteGroup& routes);

}  // namespace app::routes::web
