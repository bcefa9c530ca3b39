#pragma once

#include <halvern/config/config.hpp>
#include <halvern/foundation/build_error.hpp>
#include <halvern/foundation/components.hpp>
#include <halvern/foundation/provider/service_provider.hpp>

#include <expected>
#include <functional>
#include <vector>

namespace halvern::foundation {

/// One of the builder's registrations: called once with the component set and the configuration.
using Registration = std::function<void(Components&, const config::Config&)>;

/// Fills a fresh component set (the providers' register hooks under their type names, the "app"
/// package's start-up declarations under "app", then the builder's registrations without an
/// owner) and checks it area by area in a fixed order. The first area with problems ends it:
/// its `BuildError` lists all of that area's problems. Runs no asynchronous work.
[[nodiscard]] std::expected<Components, BuildError> validate(std::vector<Registration> registrations,
                                                             const provider::Entries& providers,
                                                             const config::Config& config);

/// The component checks alone, in their fixed order, over a filled component set; on success
/// the checks' values (the ticks, ...) are registered in it.
[[nodiscard]] std::expected<void, BuildError> check_components(Components& components, const config::Config& config);

}  // namespace halvern::foundation
