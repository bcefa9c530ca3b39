#include "routes/web.hpp"

#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

namespace app::routes::web {

void routes(halvern::routing::table::RouteGroup& routes) {
    // SEAM(journal pages): the post, session, account and studio routes, with their guest and
    // signed-in groups, come before the fallback.
    // SEAM(session): the fallback excludes `PreventRequestForgery`, so an unknown path answers 404
    // rather than the CSRF failure.
    routes.fallback([]() -> halvern::task::Task<halvern::error::Error> {
        co_return halvern::error::Error::from_status(404);
    });
}

}  // namespace app::routes::web
