#pragma once

#include <halvern/task/task.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace halvern::db::sqlite {
class Connection;
}

namespace halvern::db::pools {

struct LeaseState;
class PoolSet;

/// A pooled SQLite connection leased for one statement or one whole transaction. Dropping it
/// releases it: a connection marked reusable within 60 s of its checkout is parked for the next
/// caller; one marked reusable later goes back to its pool; one never marked (a statement that
/// was dropped or lost its connection) is closed. A blocking call that still runs on the
/// connection keeps it until the call ends, so nothing reuses a connection in use.
class Lease {
public:
    explicit Lease(std::shared_ptr<LeaseState> state) noexcept;
    Lease(Lease&&) noexcept;
    Lease& operator=(Lease&&) noexcept;
    ~Lease();

    /// The live connection; "a lease holds its connection until dropped" when it was taken out.
    sqlite::Connection& connection() const;
    /// A share of the lease for a blocking call on its connection.
    const std::shared_ptr<LeaseState>& share() const noexcept { return state_; }
    void mark_reusable() noexcept;
    /// Clears the reusable mark and closes the connection when the lease is released.
    void close_on_release() noexcept;
    bool is_reusable() const noexcept;

private:
    std::shared_ptr<LeaseState> state_;
};

/// The live connection of a lease share (for blocking calls); panics when it was taken out.
sqlite::Connection& connection_of(LeaseState& state);

/// Every pool set a database manager built, so that shutdown can close them all.
class PoolRegistry {
public:
    /// Keeps `set` (dropping drained ones); after shutdown began, closes it and fails.
    [[nodiscard]] bool register_set(std::shared_ptr<PoolSet> set);
    bool is_shutting_down() const;
    /// Marks the registry as shutting down, closes every set without waiting and hands them out
    /// so the caller can wait until `is_drained`.
    std::vector<std::shared_ptr<PoolSet>> shut_down();
    /// Shuts down and waits until every set has closed its connections.
    task::Task<void> close_all();

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<PoolSet>> sets_;
    bool shutting_down_ = false;
};

/// Whether every pool of `set` is closed and holds no connection.
bool is_drained(const PoolSet& set);

}  // namespace halvern::db::pools
