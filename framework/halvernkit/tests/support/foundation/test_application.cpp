/*
 * Builds a `foundation::Application` for tests. It assembles a `testkit::App` from the parts'
 * config, adds the command set and a boot made from the parts' providers and callbacks, registers
 * a cache manager, and then attaches the boot to the app's state.
 */
#include "support/foundation/test_application.hpp"

#include <halvern/cache/cache_manager.hpp>
#include <halvern/testkit/app.hpp>

namespace halvern::testkit {

foundation::Application application(ApplicationParts parts) {
    auto boot = std::make_shared<foundation::boot::Boot>(std::move(parts.providers), std::move(parts.boot_callbacks));
    AppParts app_parts{.config = std::move(parts.config)};
    app_parts.builtins.insert(std::make_shared<console::Commands>(std::move(parts.commands)));
    app_parts.builtins.insert(boot);
    App app(std::move(app_parts));
    // The cache manager the framework's own services would register.
    app.insert(std::make_shared<cache::CacheManager>(app.config().cache, cache::drivers::CacheDrivers(),
                                                     app.services().handle()));
    app.clock().unfreeze();
    boot->attach(app.state());
    // Only the state is handed on. The local `App` ends here, and the state stays alive through
    // the shared pointer.
    return foundation::Application(foundation::Application::Parts{.state = app.state()});
}

}  // namespace halvern::testkit
