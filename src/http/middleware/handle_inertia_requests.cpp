#include "http/middleware/handle_inertia_requests.hpp"

#include <halvern/auth/guard.hpp>
#include <halvern/config/config.hpp>
#include <halvern/session/session.hpp>

#include "models/user.hpp"

namespace app::http::middleware {

halvern::task::Task<halvern::Result<halvern::inertia::props::Props>> HandleInertiaRequests::share(
    const halvern::http::request::Request& request) const {
    halvern::inertia::props::Props props;
    std::shared_ptr<const halvern::config::Config> config = request.config();
    props.insert("name", halvern::json::Value(config ? config->app.name : std::string("Halvern")));
    // Without a session (the fallback runs without one) nobody is signed in and nothing was flashed.
    auto session = halvern::session::Session::of(request);
    std::optional<models::user::User> user;
    if (session) {
        auto looking = halvern::auth::request::user<models::user::User>(request);
        auto found = co_await std::move(looking);
        if (!found) co_return std::unexpected(std::move(found).error());
        user = std::move(*found);
    }
    // The name alone: nothing else of the user reaches the browser with every page.
    props.insert("user", user ? halvern::json::Value(halvern::json::Object{{"name", halvern::json::Value(user->name)}})
                              : halvern::json::Value(nullptr));
    std::optional<std::string> status = session ? session->get<std::string>("status") : std::nullopt;
    props.insert("status", status ? halvern::json::Value(std::move(*status)) : halvern::json::Value(nullptr));
    co_return props;
}

}  // namespace app::http::middleware
