#include "support/foundation/test_application.hpp"

#include <halvern/cache/cache_manager.hpp>
#include <halvern/clock/clock.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/errors/error_handler.hpp>
#include <halvern/lottery/lottery.hpp>

namespace halvern::testkit {

foundation::Application application(ApplicationParts parts) {
    auto config = std::make_shared<const config::Config>(std::move(parts.config));
    auto services = std::make_shared<container::services::Services>(container::services::Services::make({}, config, {}));
    // The cache manager the framework's own services would register.
    services->insert(std::make_shared<cache::CacheManager>(config->cache, cache::drivers::CacheDrivers(), services->handle()));
    auto boot = std::make_shared<foundation::boot::Boot>(std::move(parts.providers), std::move(parts.boot_callbacks));
    context::Builtins builtins;
    builtins.insert(std::make_shared<console::Commands>(std::move(parts.commands)));
    builtins.insert(boot);
    context::AppState::Parts state_parts{
        .config = config,
        .services = services,
        .error_handler = std::make_shared<errors::ErrorHandler>(),
        .builtins = std::move(builtins),
        .clock = std::make_shared<clock::Clock>(),
        .lottery_override = std::make_shared<lottery::LotteryOverride>(),
    };
    auto state = std::make_shared<context::AppState>(std::move(state_parts));
    services->attach(state);
    boot->attach(state);
    return foundation::Application(foundation::Application::Parts{.state = std::move(state)});
}

}  // namespace halvern::testkit
