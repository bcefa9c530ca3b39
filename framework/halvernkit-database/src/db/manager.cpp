/*
 * Holds the named database connections of one configuration and hands out connections by name.
 * Each manager owns a pool registry and a diagnostics registry, and shares both with every
 * ConnectionEntry it builds. One mutex guards the entry map, the default name and the
 * test-database state. Test setup swaps entries through rebuild_for_test, which keeps each entry's
 * id, and the caller then closes the pools of the entry it gets back. The free functions at the
 * end reach the manager held by the container.
 */
#include <halvern/db/manager.hpp>

#include <halvern/container/instance.hpp>
#include <halvern/db/defaults.hpp>

#include <fmt/format.h>

#include <atomic>

namespace halvern::db {

namespace {
// Process-wide id counters that start at 1. Relaxed ordering is enough here because the ids only
// need to be distinct.
std::atomic<std::uint64_t> g_next_manager{1};
std::atomic<std::uint64_t> g_next_connection{1};
}  // namespace

DatabaseManager::DatabaseManager(std::uint64_t id, std::filesystem::path base_path, std::string default_name)
    : id_(id),
      base_path_(std::move(base_path)),
      registry_(std::make_shared<pools::PoolRegistry>()),
      diagnostics_(std::make_shared<diagnostics::DiagnosticsRegistry>()),
      default_(std::move(default_name)) {}

std::shared_ptr<DatabaseManager> DatabaseManager::make(std::filesystem::path base_path,
                                                       const config::database::Database& database) {
    auto manager = std::make_shared<DatabaseManager>(g_next_manager.fetch_add(1, std::memory_order_relaxed),
                                                     std::move(base_path), database.default_);
    // std::map keeps names in ascending order.
    for (const auto& [name, settings] : database.connections) manager->add_connection(name, settings);
    return manager;
}

// A name that is already present keeps its id and has its entry swapped. A new name draws a fresh
// id from g_next_connection.
void DatabaseManager::add_connection(std::string name, config::database::Connection settings, EntryMode mode) {
    std::shared_ptr<ConnectionEntry> replaced;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(name);
        std::uint64_t id = found != entries_.end() ? found->second->id()
                                                   : g_next_connection.fetch_add(1, std::memory_order_relaxed);
        auto entry = std::make_shared<ConnectionEntry>(id, name, std::move(settings), base_path_, std::move(mode),
                                                       registry_, diagnostics_);
        if (found != entries_.end()) {
            replaced = std::exchange(found->second, std::move(entry));
        } else {
            entries_.emplace(std::move(name), std::move(entry));
        }
    }
    // The replaced entry goes after the lock is released.
}

// The entry comes back as a shared_ptr copy, so it stays usable after a later add_connection or
// rebuild_for_test replaces it in the map.
Result<std::shared_ptr<ConnectionEntry>> DatabaseManager::entry(std::string_view name, std::source_location location) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(name);
    if (found == entries_.end()) {
        return std::unexpected(error::Error::internal(fmt::format("database connection `{}` isn't defined", name), location));
    }
    return found->second;
}

Result<AnyConnection> DatabaseManager::connection(std::string_view name, std::source_location location) const {
    auto found = entry(name, location);
    if (!found) return std::unexpected(std::move(found).error());
    return AnyConnection::from_entry(std::move(*found), location);
}

std::string DatabaseManager::default_name() const {
    // An override registered for this manager's id wins over the configured default. It is looked
    // up before mutex_ is taken.
    if (auto overridden = defaults::default_connection(static_cast<std::uintptr_t>(id_))) return *overridden;
    std::lock_guard lock(mutex_);
    return default_;
}

Result<AnyConnection> DatabaseManager::default_connection(std::source_location location) const {
    return connection(default_name(), location);
}

task::Task<void> DatabaseManager::close_pools() const { co_await registry_->close_all(); }

// Returns a snapshot copy of the names, so a caller can loop over them and swap entries (as test
// setup does) without holding the lock.
std::vector<std::string> DatabaseManager::connection_names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    names.reserve(entries_.size());
    for (const auto& [name, _] : entries_) names.push_back(name);
    return names;
}

// Builds a replacement with the same id, name and settings, forced to a single connection and
// given the test setting's begin_on_connect and database options. The old entry is returned, not
// closed, and its holder must close its pools (see close_entry_pools). A missing name is an
// internal error and leaves the map unchanged.
Result<std::shared_ptr<ConnectionEntry>> DatabaseManager::rebuild_for_test(std::string_view name, TestSetting setting) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(name);
    if (found == entries_.end()) {
        return std::unexpected(error::Error::internal(fmt::format("database connection `{}` isn't defined", name)));
    }
    const std::shared_ptr<ConnectionEntry>& current = found->second;
    EntryMode mode{.single_connection = true,
                   .begin_on_connect = setting.begin_on_connect,
                   .override_options = std::move(setting.database)};
    auto entry = std::make_shared<ConnectionEntry>(current->id(), current->name(), current->settings(), base_path_,
                                                   std::move(mode), registry_, diagnostics_);
    return std::exchange(found->second, std::move(entry));
}

// A null entry is skipped. Otherwise the call waits until every pool of that entry has closed.
task::Task<void> DatabaseManager::close_entry_pools(std::shared_ptr<ConnectionEntry> entry) {
    if (entry) co_await entry->close_pools();
}

// slot may be null, as it is for an in-memory database. test_connection_ is set either way, and
// record_seeded needs it set before it keeps any names.
void DatabaseManager::register_test_database(std::string name,
                                             std::shared_ptr<migrations::refresh::TestDatabaseSlot> slot) {
    std::lock_guard lock(mutex_);
    test_connection_ = std::move(name);
    test_slot_ = std::move(slot);
}

void DatabaseManager::record_seeded(const std::set<std::string>& names) {
    std::lock_guard lock(mutex_);
    // Names recorded before a test database is registered are dropped.
    if (test_connection_) seeded_.insert(names.begin(), names.end());
}

std::set<std::string> DatabaseManager::seeded() const {
    std::lock_guard lock(mutex_);
    return seeded_;
}

std::shared_ptr<DatabaseManager> manager() { return container::instance<DatabaseManager>("halvern::db::manager()"); }

// Both free functions look the manager up in the container again on every call.
Result<AnyConnection> connection(std::string_view name, std::source_location location) {
    return manager()->connection(name, location);
}

Result<AnyConnection> default_connection(std::source_location location) { return manager()->default_connection(location); }

}  // namespace halvern::db
