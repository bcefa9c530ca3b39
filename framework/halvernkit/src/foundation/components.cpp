/*
 * Builds the component set from a configuration: views are rooted at the app's base path,
 * registrar tracking is switched on, and the unauthenticated-page renderer is added to the error
 * page renderers.
 */
#include <halvern/foundation/components.hpp>

#include <halvern/auth/middleware.hpp>
#include <halvern/config/config.hpp>

namespace halvern::foundation {

Components::Components(const config::Config& config) : config_(&config), views_(config.app.base_path) {
    services_.track_registrars();
    error_pages_.renderers.emplace_back(&auth::middleware::render_unauthenticated);
}

// Returns true only on a package's first mark; a repeated name returns false and changes nothing.
bool Components::mark_package_ran(std::string_view package) {
    return ran_packages_.emplace(package).second;
}

}  // namespace halvern::foundation
