#pragma once

#include <halvern/inertia/middleware.hpp>

namespace app::http::middleware {

/// The journal's Inertia middleware in the `web` group: every page gets the application's name,
/// the signed-in user (or null) and the flashed status; error pages are the `Error` component.
class HandleInertiaRequests final : public halvern::inertia::InertiaMiddleware {
public:
    [[nodiscard]] halvern::task::Task<halvern::Result<halvern::inertia::props::Props>> share(
        const halvern::http::request::Request& request) const override;
    [[nodiscard]] std::optional<std::string> error_component() const override { return "Error"; }
};

}  // namespace app::http::middleware
