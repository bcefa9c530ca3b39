#pragma once

#include "db/pools/sqlite_pool.hpp"

#include <halvern/config/database.hpp>
#include <halvern/db/connection_entry.hpp>
#include <halvern/db/pools.hpp>
#include <halvern/error/error.hpp>
#include <halvern/db/routing.hpp>
#include <halvern/task/async_mutex.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halvern::db::pools {

/// How long a checked-out connection may be parked for the next caller, and how long one stays parked.
inline constexpr std::chrono::seconds kParkWithin{60};
inline constexpr std::chrono::seconds kParkedFor{1};
/// Idle connections older than this are pinged before use.
inline constexpr std::chrono::seconds kPingAfterIdle{60};

/// A connection parked after a successful statement, handed to the next lease at once.
struct ParkedConnection {
    std::unique_ptr<Pooled> connection;
    Clock::time_point parked_at;
    Clock::time_point since;
};

/// Bounds the leases out of one pool and keeps the parked stack, newest on top; a reaper task
/// returns what has been parked for a second or more.
class Limiter : public std::enable_shared_from_this<Limiter> {
public:
    explicit Limiter(std::uint32_t permits) : permits_(permits) {}
    static std::shared_ptr<Limiter> make(std::uint32_t permits);

    /// A permit by `deadline`: the pool-timeout error when it passes first, pool-closed once closed.
    task::Task<sqlite::Expected<task::Semaphore::Permit>> acquire(Clock::time_point deadline);
    /// A free permit now, if there is one and the limiter is open.
    std::optional<task::Semaphore::Permit> try_acquire();
    std::optional<ParkedConnection> pop();
    /// Parks `connection` (closes it instead once the limiter is closed).
    void park(std::unique_ptr<Pooled> connection, Clock::time_point since);
    /// Returns the connections parked at `now - 1 s` or earlier to their pool; keeps the rest in order.
    void release_stale(Clock::time_point now);
    /// Refuses further permits and closes every parked connection.
    void close();
    bool is_closed() const noexcept { return closed_.load(std::memory_order_acquire); }
    std::size_t parked() const;

private:
    task::Semaphore permits_;
    std::atomic<bool> closed_{false};
    mutable std::mutex mutex_;
    std::vector<ParkedConnection> parked_;  // guarded by mutex_
};

/// The shared state of one lease: held by the lease and by a blocking call running on it.
struct LeaseState {
    std::shared_ptr<Limiter> limiter;
    task::Semaphore::Permit permit;
    std::unique_ptr<Pooled> connection;
    Clock::time_point since;
    std::atomic<bool> reusable{false};
    std::atomic<bool> close{false};

    ~LeaseState();
};

/// Where the writes outside transactions to one database file take turns, in arrival order: a
/// write waits here, holding no connection, while another of this process runs, rather than meet
/// SQLite's lock and sleep in its busy handler (whose back-off grows to 100 ms a try, and whose
/// sleeping writers hold pool connections that reads then wait for). A write waits at most
/// `patience`, the busy timeout, and then runs anyway, so SQLite's own wait is all that changes
/// hands: the waiting beside a transaction and the busy errors stay as they were.
struct WriteGate {
    std::shared_ptr<task::Semaphore> turns;
    std::chrono::milliseconds patience{0};
};

/// One write's turn: gives the gate back when destroyed, and keeps the gate alive until then.
struct WriteTurn {
    std::shared_ptr<task::Semaphore> gate;
    task::Semaphore::Permit permit;  // destroyed first
};

/// The gate shared by every pool of this process on the file `options` opens; none for a
/// database of one connection's own (":memory:", a temporary one) or a read-only one.
std::shared_ptr<task::Semaphore> write_gate_for(const sqlite::OpenOptions& options);

/// The write gate of the entry's current write endpoint; none before its pool set is built, for
/// an entry on one connection, or for a file without a gate.
WriteGate write_gate(const ConnectionEntry& entry);

/// One endpoint's pool and, for a normal entry, its limiter and write gate.
struct EndpointPool {
    std::shared_ptr<SqlitePool> pool;
    std::shared_ptr<Limiter> limiter;
    WriteGate writes;
};

/// The pools of one cell, one per endpoint, in shuffled order.
class PoolSet {
public:
    explicit PoolSet(std::vector<EndpointPool> pools) : pools_(std::move(pools)) {}
    const std::vector<EndpointPool>& pools() const noexcept { return pools_; }
    void close_now();
    task::Task<void> close();
    bool is_drained() const;

private:
    std::vector<EndpointPool> pools_;
};

/// One role's pools of an entry (write or read), built on first use.
class PoolCell {
public:
    explicit PoolCell(EntryMode mode);
    std::uint64_t id() const noexcept { return id_; }
    const EntryMode& mode() const noexcept { return mode_; }
    /// Refuses new pool sets and stops fail-over; closes the built set now.
    void close();
    bool is_closed() const noexcept { return closed_.load(std::memory_order_acquire); }
    std::shared_ptr<PoolSet> built() const;
    void store(std::shared_ptr<PoolSet> set);
    task::AsyncMutex& building() noexcept { return building_; }
    std::atomic<std::size_t>& current_host() noexcept { return current_host_; }

private:
    const EntryMode mode_;
    const std::uint64_t id_;
    std::atomic<std::size_t> current_host_{0};
    std::atomic<bool> closed_{false};
    task::AsyncMutex building_;
    mutable std::mutex mutex_;
    std::shared_ptr<PoolSet> set_;  // guarded by mutex_
};

/// A lease from `cell`, building its pool set on first use, trying its endpoints in turn from the
/// remembered one. `hosts` are the endpoints given for this role; `slot` (the context's routing
/// record, for the read cell) keeps one task on the host it was first given.
task::Task<Result<Lease>> acquire(std::shared_ptr<PoolCell> cell, std::shared_ptr<ConnectionEntry> entry,
                                  std::optional<std::vector<config::database::Endpoint>> hosts,
                                  std::shared_ptr<routing::RoutingState> slot);

/// A lease on a parked connection of the write cell's current endpoint, taken at once when its
/// pool set is built and open, a permit is free and a connection is parked there; none otherwise,
/// and the caller then goes through `acquire`, which reports why. Never for an entry with a read
/// cell, whose routing `acquire` decides.
std::optional<Lease> try_acquire_parked(const ConnectionEntry& entry);

/// Validates the settings and makes one lazy pool per endpoint.
Result<std::shared_ptr<PoolSet>> build_pool_set(const ConnectionEntry& entry,
                                                const std::optional<std::vector<config::database::Endpoint>>& hosts,
                                                const EntryMode& mode);

/// A uniform index below `n` from the system's random source ("couldn't randomize database hosts").
Result<std::size_t> random_index(std::size_t n);

}  // namespace halvern::db::pools
