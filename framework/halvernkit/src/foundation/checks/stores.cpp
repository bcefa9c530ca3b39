/*
 * Wrappers that run each area's own validator over the loaded config and return its failure text,
 * or none when it passes. cache_stores and mail also write the checked result back into the
 * component set on success. database_refresh is the exception: it gives a BuildError when the
 * refresh markers contradict each other.
 */
#include "foundation/checks/checks.hpp"

#include <halvern/broadcast/broadcast.hpp>
#include <halvern/cache/cache_manager.hpp>
#include <halvern/config/config.hpp>
#include <halvern/foundation/components.hpp>
#include <halvern/mail/drivers.hpp>
#include <halvern/queue/manager.hpp>
#include <halvern/workflow/drivers.hpp>

#include <fmt/format.h>

#include <variant>

namespace halvern::foundation::checks {

std::optional<std::string> cache_stores(Components& components, const config::Config& config) {
    // Whether a CacheManager component is already present is passed on to the check.
    auto checked = cache::drivers::check(components.cache_stores(), config.cache,
                                         components.has<cache::CacheManager>());
    if (!checked) return std::move(checked).error();
    // Stored only on success; on failure cache_setup keeps what it held before.
    components.cache_setup() = std::move(*checked);
    return std::nullopt;
}

std::optional<std::string> queue_drivers(const queue::QueueDrivers& drivers, const config::Config& config) {
    auto checked = queue::check_registered_drivers(drivers, config.queue);
    if (!checked) return std::move(checked).error();
    return std::nullopt;
}

// validate already returns a problem text or none, so it is passed through as is.
std::optional<std::string> queue_section(const config::Config& config) { return queue::validate(config.queue); }

std::optional<std::string> workflows(const workflow::drivers::Drivers& stores, const config::Config& config) {
    auto checked = workflow::drivers::check_stores(config.workflow, stores);
    if (!checked) return std::move(checked).error();
    return std::nullopt;
}

std::optional<std::string> broadcasting(const config::Config& config) { return broadcast::validate(config); }

std::optional<std::string> mail(Components& components, const config::Config& config) {
    // The drivers are moved into the check; they go back into the component set only when the
    // check succeeds.
    auto checked = mail::drivers::check_mailers(std::move(components.mail_drivers()), config);
    if (!checked) return std::move(checked).error();
    components.mail_drivers() = std::move(*checked);
    return std::nullopt;
}

std::optional<std::string> hashing(const config::Config& config) {
    auto rounds = config::hashing::validate_rounds(config.hashing.rounds);
    if (rounds) return std::nullopt;
    return std::move(rounds).error();
}

std::optional<BuildError> database_refresh(bool refresh_database, bool seed_once,
                                           const config::app::Environment& environment) {
    // Refreshing the database is allowed only in the testing environment; any other environment's
    // name goes into the error.
    if (refresh_database && environment.kind() != config::app::Environment::Kind::testing) {
        return BuildError::text(BuildError::Kind::refresh_database, std::string(environment.as_str()));
    }
    // seed_once needs refresh_database; both set in testing passes, seed_once alone fails,
    // refresh_database alone passes in testing.
    if (seed_once && !refresh_database) return BuildError::seed_once();
    return std::nullopt;
}

}  // namespace halvern::foundation::checks
