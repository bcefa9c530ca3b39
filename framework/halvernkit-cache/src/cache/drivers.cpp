/*
 * Holds custom cache driver factories by name and checks cache settings at start-up. The check
 * requires every custom store's driver to be registered. It requires every failover store to list
 * at least one store, to list only defined stores, and never to reach itself through nested
 * failover stores. Factories are held as shared pointers to const, so a copy of the registry
 * shares them.
 */
#include <halvern/cache/drivers.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <variant>
#include <vector>

namespace halvern::cache::drivers {

// Registering a name again replaces the earlier factory. The registry is returned so calls can be
// chained.
CacheDrivers& CacheDrivers::register_driver(std::string name, DriverFactory factory) {
    factories_.insert_or_assign(std::move(name), std::make_shared<const DriverFactory>(std::move(factory)));
    return *this;
}

bool CacheDrivers::contains(std::string_view name) const { return find(name) != nullptr; }

// Returns null when no factory is registered under the name.
std::shared_ptr<const DriverFactory> CacheDrivers::find(std::string_view name) const {
    auto found = factories_.find(std::string(name));
    return found == factories_.end() ? nullptr : found->second;
}

namespace {

// Walks failover stores depth first, with chain holding the failover names on the current path.
// For example, with a → [b] and b → [a], the walk pushes a, then b, finds a already in chain and
// reports that `a` fails over to itself.
std::optional<std::string> check_failover(const config::cache::Cache& settings, const std::string& name,
                                          std::vector<std::string>& chain) {
    // The lookup is assumed to hit: callers pass either a key of stores or a member already
    // checked below.
    const auto& store = settings.stores.find(name)->second;
    const auto* failover = std::get_if<config::cache::FailoverStore>(&store.kind);
    if (failover == nullptr) return std::nullopt;
    if (std::find(chain.begin(), chain.end(), name) != chain.end()) {
        return fmt::format("cache store `{}` fails over to itself", name);
    }
    if (failover->stores.empty()) return fmt::format("failover cache store `{}` has no stores", name);
    chain.push_back(name);
    for (const std::string& member : failover->stores) {
        if (!settings.stores.contains(member)) {
            return fmt::format("failover cache store `{}` uses store `{}`, which isn't defined", name, member);
        }
        if (auto problem = check_failover(settings, member, chain)) return problem;
    }
    // Popping lets sibling branches share a member. With a → [c, d], c → [e] and d → [e], e is
    // reached twice without being taken for a cycle.
    chain.pop_back();
    return std::nullopt;
}

}  // namespace

std::expected<std::optional<CacheDrivers>, std::string> check(const CacheDrivers& drivers,
                                                              const config::cache::Cache& settings,
                                                              bool has_own_manager) {
    // Every custom driver is checked before any failover chain, so a missing driver is reported
    // first.
    for (const auto& [name, store] : settings.stores) {
        const auto* custom = std::get_if<config::cache::CustomStore>(&store.kind);
        if (custom != nullptr && !drivers.contains(custom->driver)) {
            return std::unexpected(
                fmt::format("cache store `{}` uses driver `{}`, which isn't registered", name, custom->driver));
        }
    }
    for (const auto& [name, store] : settings.stores) {
        std::vector<std::string> chain;
        if (auto problem = check_failover(settings, name, chain)) return std::unexpected(std::move(*problem));
    }
    // With has_own_manager the result is an empty optional; otherwise it is a copy of the
    // registry.
    if (has_own_manager) return std::optional<CacheDrivers>();
    return std::optional<CacheDrivers>(drivers);
}

}  // namespace halvern::cache::drivers
