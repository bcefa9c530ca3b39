#include "http/middleware/handle_inertia_requests.hpp"

#include <halvern/config/config.hpp>

namespace app::http::middleware {

halvern::task::Task<halvern::Result<halvern::inertia::props::Props>> HandleInertiaRequests::share(
    const halvern::http::request::Request& request) const {
    halvern::inertia::props::Props props;
    std::shared_ptr<const halvern::config::Config> config = request.config();
    props.insert("name", halvern::json::Value(config ? config->app.name : std::string("Halvern")));
    // SEAM(session): the signed-in user and the session's flashed "status" once the request has a
    // session; until then neither is there.
    props.insert("user", halvern::json::Value(nullptr));
    props.insert("status", halvern::json::Value(nullptr));
    co_return props;
}

}  // namespace app::http::middleware
