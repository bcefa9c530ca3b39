#pragma once

#include <halvern/foundation/application.hpp>
#include <halvern/foundation/boot/boot.hpp>
#include <halvern/foundation/build_error.hpp>
#include <halvern/foundation/components.hpp>
#include <halvern/foundation/load_config.hpp>
#include <halvern/foundation/provider/service_provider.hpp>

#include <expected>
#include <vector>

namespace halvern::foundation {

/// Constructs the application from the checked component set: creates the application state
/// (its container from the pending registrations, the console commands, the boot over
/// `providers` and `boot_callbacks`, the tick slot, the error handler), checks what the ticks
/// need and builds the HTTP service. Fails with `Routes`, `Ticks` or `Schedule`. Runs no
/// asynchronous work; nothing boots here.
[[nodiscard]] std::expected<Application, BuildError> register_services(Components components,
                                                                       provider::Entries providers,
                                                                       provider::Entries additional_providers,
                                                                       std::vector<boot::BootCallback> boot_callbacks,
                                                                       LoadedConfig config);

}  // namespace halvern::foundation
