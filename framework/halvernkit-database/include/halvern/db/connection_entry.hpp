#pragma once

#include <halvern/config/database.hpp>
#include <halvern/db/diagnostics.hpp>
#include <halvern/db/pools.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace halvern::db {

namespace pools {
class PoolCell;
}

/// How an entry runs: normally, or on exactly one connection (a refreshed test database), which
/// may begin a transaction as soon as it opens and may connect with options of its own.
struct EntryMode {
    bool single_connection = false;
    bool begin_on_connect = false;
    std::optional<config::database::ConnectOptions> override_options;
};

/// The pool cells of an entry: the write cell always, the read cell when read hosts are set.
struct PoolCells {
    std::shared_ptr<pools::PoolCell> write;
    std::shared_ptr<pools::PoolCell> read;
};

/// One configured connection: its settings, its pools (built on first use) and its diagnostics.
/// Shared by the manager and every handle on it; thread-safe.
class ConnectionEntry {
public:
    ConnectionEntry(std::uint64_t id, std::string name, config::database::Connection settings,
                    std::filesystem::path base_path, EntryMode mode, std::shared_ptr<pools::PoolRegistry> registry,
                    std::shared_ptr<diagnostics::DiagnosticsRegistry> manager_diagnostics);
    ~ConnectionEntry();

    std::uint64_t id() const noexcept { return id_; }
    const std::string& name() const noexcept { return name_; }
    const std::shared_ptr<const std::string>& shared_name() const noexcept { return shared_name_; }
    const config::database::Connection& settings() const noexcept { return settings_; }
    const std::filesystem::path& base_path() const noexcept { return base_path_; }
    const EntryMode& mode() const noexcept { return mode_; }
    const std::shared_ptr<pools::PoolRegistry>& registry() const noexcept { return registry_; }
    diagnostics::DiagnosticsRegistry& diagnostics() const noexcept { return *diagnostics_; }
    diagnostics::DiagnosticsRegistry& manager_diagnostics() const noexcept { return *manager_diagnostics_; }

    /// The current cells (a copy of the shared pointers).
    PoolCells cells() const;
    /// Replaces every cell by a fresh empty one and closes the replaced ones, after a lost connection.
    void reset_pools();
    /// Closes every cell and waits for their sets to close, write cell first.
    task::Task<void> close_pools();

private:
    const std::uint64_t id_;
    const std::string name_;
    const std::shared_ptr<const std::string> shared_name_;
    const config::database::Connection settings_;
    const std::filesystem::path base_path_;
    const EntryMode mode_;
    const std::shared_ptr<pools::PoolRegistry> registry_;
    const std::shared_ptr<diagnostics::DiagnosticsRegistry> diagnostics_;
    const std::shared_ptr<diagnostics::DiagnosticsRegistry> manager_diagnostics_;

    mutable std::mutex mutex_;
    PoolCells cells_;  // guarded by mutex_
};

}  // namespace halvern::db
