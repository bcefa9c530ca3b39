#pragma once

#include <halvern/config/app.hpp>
#include <halvern/foundation/build_error.hpp>
#include <halvern/queue/driver_factory.hpp>
#include <halvern/session/drivers.hpp>
#include <halvern/workflow/drivers.hpp>

#include <optional>
#include <string>

namespace halvern::config {
struct Config;
}
namespace halvern::foundation {
class Components;
}

// The component checks of the areas whose subsystems are not part of this build yet: each gives
// the area's problem text, or none. SEAM(<area>): each area's issue moves its check next to the
// area's own driver table and adds what the area checks beyond these rules.
namespace halvern::foundation::checks {

/// "the session table `{}` must be letters, digits and underscores, optionally schema-qualified".
[[nodiscard]] std::optional<std::string> session_table(const config::Config& config);
/// The configured session driver against the session-driver table.
[[nodiscard]] std::optional<std::string> session_driver(const session::drivers::DriverRegistry& drivers,
                                                        const config::Config& config);
/// The flag store chosen by `FEATURE_STORE` from the component set's drivers, which it consumes,
/// and registered (`feature::store::Store::from_config`).
[[nodiscard]] std::optional<std::string> feature_store(Components& components, const config::Config& config);
/// The cache stores (`cache::drivers::check`); keeps its answer in `components.cache_setup()`.
[[nodiscard]] std::optional<std::string> cache_stores(Components& components, const config::Config& config);
/// Every configured queue connection whose driver is a custom one against the registered drivers.
[[nodiscard]] std::optional<std::string> queue_drivers(const queue::QueueDrivers& drivers, const config::Config& config);
/// The queue section itself: its default connection, its table names, and the unique names of
/// the job and callback registries.
[[nodiscard]] std::optional<std::string> queue_section(const config::Config& config);
/// The workflow settings and declarations (`workflow::drivers::check_stores`).
[[nodiscard]] std::optional<std::string> workflows(const workflow::drivers::Drivers& stores,
                                                   const config::Config& config);
/// The broadcast queue connection, when one is set, is a configured queue connection.
[[nodiscard]] std::optional<std::string> broadcasting(const config::Config& config);
/// The mailers (`mail::drivers::check_mailers`); the checked drivers go back into `components`.
[[nodiscard]] std::optional<std::string> mail(Components& components, const config::Config& config);
/// The bcrypt cost.
[[nodiscard]] std::optional<std::string> hashing(const config::Config& config);

/// The database refresh markers: `refresh_database` outside "testing" gives `RefreshDatabase`
/// with the environment's name; `seed_once` without `refresh_database` gives `SeedOnce`.
[[nodiscard]] std::optional<BuildError> database_refresh(bool refresh_database, bool seed_once,
                                                         const config::app::Environment& environment);

}  // namespace halvern::foundation::checks
