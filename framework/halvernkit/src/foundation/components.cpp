#include <halvern/foundation/components.hpp>

#include <halvern/config/config.hpp>

namespace halvern::foundation {

Components::Components(const config::Config& config) : config_(&config) {
    // SEAM(views): the view paths are made from `config.app.base_path`.
    (void)config;
    services_.track_registrars();
}

bool Components::mark_package_ran(std::string_view package) {
    return ran_packages_.emplace(package).second;
}

}  // namespace halvern::foundation
