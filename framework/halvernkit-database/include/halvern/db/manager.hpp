#pragma once

#include <halvern/config/database.hpp>
#include <halvern/db/connection.hpp>
#include <halvern/db/connection_entry.hpp>
#include <halvern/db/defaults.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <source_location>
#include <string>
#include <vector>

namespace halvern::db::migrations::refresh {
class TestDatabaseSlot;
}

namespace halvern::db {

/// How a refreshed test database runs a connection: always on one connection; with
/// `begin_on_connect` that connection begins a transaction as soon as it opens; with `database`
/// it connects there instead of to its own database.
struct TestSetting {
    bool begin_on_connect = false;
    std::optional<config::database::ConnectOptions> database;
};

/// The application's named database connections and their pools. Made once at start; shared.
/// Thread-safe: the lock guards only look-ups and swaps of shared pointers.
class DatabaseManager {
public:
    /// A manager with every connection of `database`, in ascending name order.
    static std::shared_ptr<DatabaseManager> make(std::filesystem::path base_path,
                                                 const config::database::Database& database);

    std::uint64_t id() const noexcept { return id_; }
    const std::filesystem::path& base_path() const noexcept { return base_path_; }
    const std::shared_ptr<pools::PoolRegistry>& registry() const noexcept { return registry_; }
    diagnostics::DiagnosticsRegistry& diagnostics() const noexcept { return *diagnostics_; }

    /// Adds (or replaces) the connection `name`; a replacement keeps the replaced entry's id.
    void add_connection(std::string name, config::database::Connection settings, EntryMode mode = {});
    /// The entry named exactly `name`, or "database connection `{}` isn't defined".
    Result<std::shared_ptr<ConnectionEntry>> entry(std::string_view name,
                                                   std::source_location location = std::source_location::current()) const;
    Result<AnyConnection> connection(std::string_view name,
                                     std::source_location location = std::source_location::current()) const;
    /// The task's override of the default name for this manager, else the configured one.
    std::string default_name() const;
    Result<AnyConnection> default_connection(std::source_location location = std::source_location::current()) const;
    /// Closes every pool and waits until their connections are closed; later acquires fail.
    task::Task<void> close_pools() const;

    /// The names of the configured connections, in name order, taken under the lock.
    std::vector<std::string> connection_names() const;
    /// Puts a test entry made from `name`'s settings and `setting` in place of its entry (keeping
    /// its id) and gives the replaced entry, whose pools the caller closes.
    Result<std::shared_ptr<ConnectionEntry>> rebuild_for_test(std::string_view name, TestSetting setting);
    /// Closes every pool of a replaced entry and waits for each.
    static task::Task<void> close_entry_pools(std::shared_ptr<ConnectionEntry> entry);
    /// Keeps the test database claimed for `name` (none for an in-memory one) until the manager goes.
    void register_test_database(std::string name, std::shared_ptr<migrations::refresh::TestDatabaseSlot> slot);
    /// Adds `names` to the seeders recorded for the default connection's test database, when it has one.
    void record_seeded(const std::set<std::string>& names);
    std::set<std::string> seeded() const;

    DatabaseManager(std::uint64_t id, std::filesystem::path base_path, std::string default_name);

private:
    const std::uint64_t id_;
    const std::filesystem::path base_path_;
    const std::shared_ptr<pools::PoolRegistry> registry_;
    const std::shared_ptr<diagnostics::DiagnosticsRegistry> diagnostics_;

    mutable std::mutex mutex_;
    std::string default_;                                                   // guarded by mutex_
    std::map<std::string, std::shared_ptr<ConnectionEntry>, std::less<>> entries_;  // guarded by mutex_
    std::optional<std::string> test_connection_;                                     // guarded by mutex_
    std::shared_ptr<migrations::refresh::TestDatabaseSlot> test_slot_;               // guarded by mutex_
    std::set<std::string> seeded_;                                                   // guarded by mutex_
};

/// The current application's manager; a panic outside the application or without one registered
/// as an instance.
std::shared_ptr<DatabaseManager> manager();
Result<AnyConnection> connection(std::string_view name, std::source_location location = std::source_location::current());
Result<AnyConnection> default_connection(std::source_location location = std::source_location::current());

/// Runs `work` with `name` as the default connection of `manager` for the task.
template <class T>
task::Task<T> with_connection(const DatabaseManager& manager, std::string name, task::Task<T> work) {
    return defaults::with_connection(static_cast<std::uintptr_t>(manager.id()), std::move(name), std::move(work));
}

}  // namespace halvern::db
