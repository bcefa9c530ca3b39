/*
 * Wraps a shared connection entry as a handle that runs queries and leases pooled connections.
 * acquire_for sends reads to the read pool only when the routing record allows it. acquire_from
 * retries once if the pools were replaced while it waited and the lease failed because its pool
 * closed. outside_transaction gives a handle that always reports no transaction.
 */
#include <halvern/db/connection.hpp>

#include "db/pools/pool_set.hpp"
#include "db/query/run.hpp"

#include <halvern/db/backend.hpp>
#include <halvern/db/callbacks/current.hpp>
#include <halvern/db/connection_entry.hpp>
#include <halvern/db/diagnostics.hpp>
#include <halvern/db/neutral/query.hpp>

#include <fmt/format.h>

namespace halvern::db {

namespace {

bool is_pool_closed(const error::Error& error) {
    const sqlite::DriverError* driver = diagnostics::driver_error_of(error);
    return driver != nullptr && driver->kind == sqlite::DriverError::Kind::pool_closed;
}

}  // namespace

Result<AnyConnection> AnyConnection::from_entry(std::shared_ptr<ConnectionEntry> entry, std::source_location location) {
    // Only SQLite settings are accepted; any other driver gives an internal error naming the
    // connection.
    if (!backend::is_sqlite(entry->settings().options)) {
        return std::unexpected(error::Error::internal(
            fmt::format("database connection `{}` uses an unsupported or disabled driver", entry->name()), location));
    }
    return AnyConnection(std::move(entry), false);
}

const config::database::Connection& AnyConnection::options() const noexcept { return entry_->settings(); }
const std::string& AnyConnection::name() const noexcept { return entry_->name(); }

AnyConnection AnyConnection::outside_transaction() const { return AnyConnection(entry_, true); }

bool AnyConnection::in_transaction() const {
    // A handle from outside_transaction never counts as in a transaction. Otherwise the current
    // task must own the transaction registered under this entry's id.
    if (outside_) return false;
    return callbacks::transaction_owner(static_cast<std::uintptr_t>(entry_->id())).owner ==
           callbacks::TransactionOwner::current_task;
}

AnyQuery AnyConnection::query(std::string sql, std::source_location location) const {
    return AnyQuery(query::Statement(query::ConnectionTarget{*this}, std::move(sql), location));
}

void AnyConnection::reset_pools() const { entry_->reset_pools(); }

task::Task<Result<pools::Lease>> AnyConnection::acquire() const { return acquire_from(*this, false); }

task::Task<Result<pools::Lease>> AnyConnection::acquire_for(bool write) const {
    bool read = false;
    // Reading is considered only for non-write calls on an entry that has a read pool. A missing
    // routing record, open transactions, second_flag, or first_flag with sticky set all force the
    // write pool.
    if (!write && entry_->cells().read) {
        auto record = query::routing_record(*entry_);
        bool needs_write = !record || record->open_transactions.load(std::memory_order_acquire) > 0 ||
                           record->second_flag.load(std::memory_order_acquire) ||
                           (entry_->settings().sticky && record->first_flag.load(std::memory_order_acquire));
        read = !needs_write;
    }
    return acquire_from(*this, read);
}

// self is taken by value, so the coroutine frame holds its own reference to the entry across
// suspension.
task::Task<Result<pools::Lease>> AnyConnection::acquire_from(AnyConnection self, bool read) {
    auto entry = self.entry_;
    const auto attempt = [&](const PoolCells& cells) {
        // The read pool is used only when requested and still present in these cells; the write
        // pool gets no routing record.
        if (read && cells.read) {
            return pools::acquire(cells.read, entry, entry->settings().read, query::routing_record(*entry));
        }
        return pools::acquire(cells.write, entry, entry->settings().write, nullptr);
    };
    // The cells are captured before the attempt so a replacement made while it waits can be
    // detected afterwards.
    PoolCells before = entry->cells();
    auto lease = co_await attempt(before);
    if (lease) co_return lease;
    PoolCells now = entry->cells();
    // Another task replaced the pools meanwhile: the closed set's error earns one more try.
    if (now.write != before.write && is_pool_closed(lease.error())) co_return co_await attempt(now);
    co_return lease;
}

}  // namespace halvern::db
