/*
 * Keeps a table of named cache stores and hands out repositories over them, all sharing one key
 * prefix. Each name starts as its configured settings and is replaced by a built store the first
 * time it is asked for. resolve reads a slot under the mutex, builds with the mutex released, then
 * locks again to publish the result. build picks the store's kind: a registered custom driver,
 * memory, database, redis, discard or failover. A failover store resolves its members through
 * resolve, so they are cached and shared under their own names.
 */
#include <halvern/cache/cache_manager.hpp>

#include <halvern/cache/failover.hpp>
#include <halvern/cache/lazy.hpp>
#include <halvern/cache/memory.hpp>

#include <fmt/format.h>

namespace halvern::cache {

// Every configured name gets a slot here, and resolve never inserts another, so the set of names
// is fixed after construction. The prefix is held in a shared pointer, and every repository made
// by store() is handed this same pointer.
CacheManager::CacheManager(const config::cache::Cache& settings, drivers::CacheDrivers drivers,
                           container::services::Builder services, DatabaseFactory database_factory)
    : default_(settings.default_),
      prefix_(std::make_shared<const std::string>(settings.prefix)),
      drivers_(std::move(drivers)),
      services_(std::move(services)),
      settings_(settings.stores),
      database_factory_(std::move(database_factory)) {
    for (const auto& [name, store] : settings.stores) stores_.emplace(name, StoreSlot{StoreSlot::Configured{store}});
}

// A failed resolve is passed on as its error. The store's name is given to the repository together
// with the store.
Result<repository::Repository> CacheManager::store(std::string_view name) {
    auto resolved = resolve(name);
    if (!resolved) return std::unexpected(std::move(resolved).error());
    return repository::Repository(name, prefix_, std::move(*resolved));
}

Result<repository::Repository> CacheManager::default_store() { return store(default_); }

// Succeeds only when the default name is a configured store. The name `array` gets its own message
// pointing at `memory`.
Result<> CacheManager::check_default_store() const {
    std::lock_guard lock(mutex_);
    if (stores_.contains(default_)) return {};
    if (default_ == "array") {
        return std::unexpected(
            error::Error::msg("default cache store `array` isn't defined; use `memory` for the in-memory store"));
    }
    return std::unexpected(error::Error::msg(fmt::format("default cache store `{}` isn't defined", default_)));
}

// Returns a pointer into settings_, or null for an unknown name. It takes no lock, because
// settings_ is only written by the constructor.
const config::cache::CacheDriver* CacheManager::configured(std::string_view name) const {
    auto found = settings_.find(name);
    return found == settings_.end() ? nullptr : &found->second;
}

Result<std::shared_ptr<store::CacheStore>> CacheManager::resolve(std::string_view name) {
    // The settings are copied out so that build can run after the lock is released. The failover
    // case calls resolve again, and that call locks mutex_ itself.
    config::cache::CacheDriver settings;
    {
        std::lock_guard lock(mutex_);
        auto found = stores_.find(name);
        if (found == stores_.end()) {
            return std::unexpected(error::Error::msg(fmt::format("cache store `{}` isn't defined", name)));
        }
        // Once built, the same shared store is returned for the name on every later call.
        if (const auto* built = std::get_if<StoreSlot::Built>(&found->second.state)) return built->store;
        settings = std::get<StoreSlot::Configured>(found->second.state).settings;
    }
    auto made = build(std::string(name), settings);
    // A failed build is not recorded. The slot stays Configured, so the next request tries to
    // build again.
    if (!made) return made;
    std::lock_guard lock(mutex_);
    // This lookup cannot miss: the name was found above and entries are never removed.
    StoreSlot& slot = stores_.find(name)->second;
    // Two first requests may both build; the first to get here is kept, the other store dropped.
    if (const auto* built = std::get_if<StoreSlot::Built>(&slot.state)) return built->store;
    slot.state = StoreSlot::Built{*made};
    return made;
}

// Cases are checked in order, and a factory registered under settings.as_str() is tried before any
// built-in kind.
Result<std::shared_ptr<store::CacheStore>> CacheManager::build(const std::string& name,
                                                               const config::cache::CacheDriver& settings) {
    auto lazy = [&](std::shared_ptr<const drivers::DriverFactory> factory) -> std::shared_ptr<store::CacheStore> {
        return std::make_shared<lazy::LazyStore>(drivers::StoreRequest{name, settings}, std::move(factory), services_);
    };
    if (auto custom = drivers_.find(settings.as_str())) return lazy(std::move(custom));
    if (std::holds_alternative<config::cache::MemoryStore>(settings.kind)) {
        return std::make_shared<memory::MemoryStore>();
    }
    if (const auto* database = std::get_if<config::cache::DatabaseCache>(&settings.kind)) {
        // Without a database factory, resolving still succeeds. The store it yields fails when the
        // real store is first needed.
        if (database_factory_) return database_factory_(services_, *database);
        return lazy(lazy::failing_factory("the database cache store needs a database driver feature: "
                                          "`database-sqlite`, `database-postgres` or `database-mysql`"));
    }
    if (std::holds_alternative<config::cache::RedisCache>(settings.kind)) {
        return lazy(lazy::failing_factory("the redis cache store needs the `redis` feature"));
    }
    if (std::holds_alternative<config::cache::DiscardStore>(settings.kind)) {
        return std::make_shared<store::DiscardStore>();
    }
    if (const auto* failover = std::get_if<config::cache::FailoverStore>(&settings.kind)) {
        std::vector<std::pair<std::string, std::shared_ptr<store::CacheStore>>> members;
        // A member that fails to resolve fails the whole failover store. The walk relies on the
        // start-up check having refused cycles, since a cycle would recurse through resolve.
        for (const std::string& member : failover->stores) {
            auto resolved = resolve(member);
            if (!resolved) return resolved;
            members.emplace_back(member, std::move(*resolved));
        }
        return std::make_shared<failover::FailoverStore>(name, std::move(members));
    }
    // The start-up check refuses a custom driver that isn't registered.
    return std::unexpected(error::Error::msg(
        fmt::format("cache store `{}` uses driver `{}`, which isn't registered", name, settings.as_str())));
}

}  // namespace halvern::cache
