/*
 * Implements leasing: limiters, leases, pool sets and the registry. A lease's state owns its
 * connection and limiter permit, and its destructor decides the connection's fate. An unreusable
 * connection is closed, a recent one is parked on its limiter for the next caller, and any other
 * is released by the reset. A reaper task per limiter returns connections parked for a second or
 * more. The registry tracks every built set so shutdown can close them all and wait for
 * checked-out connections to drain.
 */
#include "db/pools/pool_set.hpp"

#include <halvern/panic.hpp>
#include <halvern/task/runtime.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/task/spawn.hpp>

#include <limits>

namespace halvern::db::pools {

namespace {

// Holds the limiter only weakly, so it ends once the limiter is gone or closed.
task::Task<void> reap(std::weak_ptr<Limiter> weak) {
    // The sleep comes first, and the limiter is locked only for one pass, so the task never keeps
    // it alive between passes.
    for (;;) {
        co_await task::sleep_for(std::chrono::seconds(1));
        auto limiter = weak.lock();
        if (!limiter || limiter->is_closed()) co_return;
        limiter->release_stale(Clock::now());
    }
}

}  // namespace

std::shared_ptr<Limiter> Limiter::make(std::uint32_t permits) {
    auto limiter = std::make_shared<Limiter>(permits);
    // `limiter` converts to the weak pointer `reap` takes.
    if (task::Runtime::try_current() != nullptr) {
        // The reaper is a task of the runtime; without a running one there is none.
        (void)task::spawn_with({}, reap(limiter));
    }
    return limiter;
}

task::Task<sqlite::Expected<task::Semaphore::Permit>> Limiter::acquire(Clock::time_point deadline) {
    if (is_closed()) co_return std::unexpected(sqlite::DriverError::pool_closed());
    auto permit = co_await permits_.acquire_until(deadline);
    // The second check turns the wake-up permit from `close` into pool-closed. Returning drops
    // that permit, which passes it to the next waiter.
    if (is_closed()) co_return std::unexpected(sqlite::DriverError::pool_closed());
    if (!permit) co_return std::unexpected(sqlite::DriverError::pool_timeout());
    co_return std::move(*permit);
}

std::optional<task::Semaphore::Permit> Limiter::try_acquire() {
    if (is_closed()) return std::nullopt;
    return permits_.try_acquire();
}

std::optional<ParkedConnection> Limiter::pop() {
    std::lock_guard lock(mutex_);
    if (parked_.empty()) return std::nullopt;
    // Parked connections are taken newest first.
    ParkedConnection top = std::move(parked_.back());
    parked_.pop_back();
    return top;
}

void Limiter::park(std::unique_ptr<Pooled> connection, Clock::time_point since) {
    std::unique_ptr<Pooled> closing;
    {
        std::lock_guard lock(mutex_);
        // `closed_` is set under the same mutex in `close`, so nothing can be pushed after `close`
        // emptied the stack. The connection refused here is destroyed at function exit, after the
        // lock is released.
        if (is_closed()) {
            connection->close_on_release();
            closing = std::move(connection);
        } else {
            parked_.push_back(ParkedConnection{std::move(connection), Clock::now(), since});
        }
    }
}

void Limiter::release_stale(Clock::time_point now) {
    std::vector<ParkedConnection> stale;
    {
        std::lock_guard lock(mutex_);
        std::vector<ParkedConnection> keep;
        for (auto& parked : parked_) {
            // For example, with `kParkedFor` at 1 s, a connection parked 1.2 s before `now` is
            // released and one parked 0.5 s before is kept.
            if (now - parked.parked_at >= kParkedFor) {
                stale.push_back(std::move(parked));
            } else {
                keep.push_back(std::move(parked));
            }
        }
        parked_ = std::move(keep);
    }
    // Dropped outside the lock: each goes back to its pool.
}

void Limiter::close() {
    std::vector<ParkedConnection> closing;
    {
        std::lock_guard lock(mutex_);
        // The exchange under the lock makes `close` run its body once, however often it is called.
        if (closed_.exchange(true, std::memory_order_acq_rel)) return;
        closing.swap(parked_);
    }
    for (auto& parked : closing) parked.connection->close_on_release();
    // One permit wakes the oldest waiter; it finds the pool closed and drops the permit, which
    // wakes the next, so every waiter ends without a permit per waiter.
    permits_.add_permits(1);
}

std::size_t Limiter::parked() const {
    std::lock_guard lock(mutex_);
    return parked_.size();
}

LeaseState::~LeaseState() {
    if (!connection) return;
    // A connection never marked reusable may be mid-statement or broken: it is closed, not pooled.
    if (close.load(std::memory_order_acquire) || !reusable.load(std::memory_order_acquire)) {
        connection->close_on_release();
    } else if (limiter && Clock::now() - since < kParkWithin) {
        limiter->park(std::move(connection), since);
    }
    connection.reset();
    // The permit is released after the connection was parked or returned (member order).
}

Lease::Lease(std::shared_ptr<LeaseState> state) noexcept : state_(std::move(state)) {}
Lease::Lease(Lease&&) noexcept = default;
Lease& Lease::operator=(Lease&&) noexcept = default;
Lease::~Lease() = default;

sqlite::Connection& connection_of(LeaseState& state) {
    // The connection is reset only in the destructor, so a live lease state always holds one.
    if (!state.connection) halvern::panic("a lease holds its connection until dropped");
    return state.connection->connection();
}

sqlite::Connection& Lease::connection() const {
    if (!state_) halvern::panic("a lease holds its connection until dropped");
    return connection_of(*state_);
}

void Lease::mark_reusable() noexcept {
    if (state_) state_->reusable.store(true, std::memory_order_release);
}

void Lease::close_on_release() noexcept {
    if (!state_) return;
    // Clearing `reusable` too means a later `is_reusable` reports false.
    state_->reusable.store(false, std::memory_order_release);
    state_->close.store(true, std::memory_order_release);
}

bool Lease::is_reusable() const noexcept { return state_ && state_->reusable.load(std::memory_order_acquire); }

void PoolSet::close_now() {
    // Closing each pool and limiter refuses new leases; checked-out connections stay with their
    // leases.
    for (const auto& endpoint : pools_) {
        endpoint.pool->close();
        if (endpoint.limiter) endpoint.limiter->close();
    }
}

task::Task<void> PoolSet::close() {
    close_now();
    // Checked-out connections close as their leases are released; wait for that.
    while (!is_drained()) co_await task::sleep_for(std::chrono::milliseconds(5));
}

bool PoolSet::is_drained() const {
    for (const auto& endpoint : pools_) {
        // A set is drained only when every pool is closed and has no connections left.
        if (!endpoint.pool->is_closed() || endpoint.pool->size() != 0) return false;
    }
    return true;
}

bool is_drained(const PoolSet& set) { return set.is_drained(); }

bool PoolRegistry::register_set(std::shared_ptr<PoolSet> set) {
    std::lock_guard lock(mutex_);
    if (shutting_down_) {
        set->close_now();
        return false;
    }
    // Drained sets are swept on each registration, so the list holds only sets that may still have
    // connections.
    std::erase_if(sets_, [](const auto& kept) { return kept->is_drained(); });
    sets_.push_back(std::move(set));
    return true;
}

bool PoolRegistry::is_shutting_down() const {
    std::lock_guard lock(mutex_);
    return shutting_down_;
}

std::vector<std::shared_ptr<PoolSet>> PoolRegistry::shut_down() {
    std::vector<std::shared_ptr<PoolSet>> sets;
    {
        std::lock_guard lock(mutex_);
        // The flag is set under the lock before the sets are taken, so a concurrent `register_set`
        // either lands in `sets` or is refused. The sets are then closed outside the lock.
        shutting_down_ = true;
        sets.swap(sets_);
    }
    for (const auto& set : sets) set->close_now();
    return sets;
}

task::Task<void> PoolRegistry::close_all() {
    // Each set is awaited in turn, so this ends only once every set has drained.
    for (const auto& set : shut_down()) co_await set->close();
}

}  // namespace halvern::db::pools
