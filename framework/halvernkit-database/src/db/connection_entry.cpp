/*
 * Owns one named connection's settings and its pool cells. A write cell always exists, and a read
 * cell exists only when read settings are non-empty and the mode isn't single-connection. cells()
 * returns a copy of the pair under the mutex, so callers keep using a pair even after it has been
 * replaced. reset_pools swaps in fresh cells and closes the old ones, while close_pools closes the
 * current ones and waits for built pool sets.
 */
#include <halvern/db/connection_entry.hpp>

#include "db/pools/pool_set.hpp"

namespace halvern::db {

namespace {

PoolCells make_cells(const EntryMode& mode, const config::database::Connection& settings) {
    PoolCells cells;
    cells.write = std::make_shared<pools::PoolCell>(mode);
    if (settings.read && !settings.read->empty() && !mode.single_connection) {
        cells.read = std::make_shared<pools::PoolCell>(mode);
    }
    return cells;
}

}  // namespace

ConnectionEntry::ConnectionEntry(std::uint64_t id, std::string name, config::database::Connection settings,
                                 std::filesystem::path base_path, EntryMode mode,
                                 std::shared_ptr<pools::PoolRegistry> registry,
                                 std::shared_ptr<diagnostics::DiagnosticsRegistry> manager_diagnostics)
    : id_(id),
      name_(std::move(name)),
      shared_name_(std::make_shared<const std::string>(name_)),
      settings_(std::move(settings)),
      base_path_(std::move(base_path)),
      mode_(std::move(mode)),
      registry_(std::move(registry)),
      diagnostics_(std::make_shared<diagnostics::DiagnosticsRegistry>()),
      manager_diagnostics_(std::move(manager_diagnostics)),
      cells_(make_cells(mode_, settings_)) {}

ConnectionEntry::~ConnectionEntry() = default;

PoolCells ConnectionEntry::cells() const {
    std::lock_guard lock(mutex_);
    return cells_;
}

void ConnectionEntry::reset_pools() {
    PoolCells replaced;
    {
        std::lock_guard lock(mutex_);
        // Only the swap holds the mutex; the old cells are closed afterwards, and holders of
        // copies from cells() see them closed.
        replaced = std::exchange(cells_, make_cells(mode_, settings_));
    }
    if (replaced.write) replaced.write->close();
    if (replaced.read) replaced.read->close();
}

task::Task<void> ConnectionEntry::close_pools() {
    // Unlike reset_pools, the cells stay in place; each is marked closed first, then any pool set
    // it built is awaited, and a cell never built is skipped.
    PoolCells current = cells();
    if (current.write) current.write->close();
    if (current.read) current.read->close();
    for (const auto& cell : {current.write, current.read}) {
        if (!cell) continue;
        if (auto set = cell->built()) co_await set->close();
    }
}

}  // namespace halvern::db
