/*
 * Hands out SQLite connections, with at most max_connections permits checked out at once. acquire
 * takes a permit by the deadline and then reuses an idle connection, newest first. It drops
 * expired ones and, when before_acquire is set, checks long-idle ones on the blocking pool;
 * failing that, it opens a new one. The returned Pooled holds the permit and a share of the pool,
 * and destroying it pushes the connection back onto idle_. A shared counter, decremented in each
 * connection's deleter, tracks open connections even after the pool itself is gone.
 */
#include "db/pools/sqlite_pool.hpp"

#include <halvern/task/blocking.hpp>

#include <limits>

namespace halvern::db::pools {

Pooled::Pooled(std::shared_ptr<SqlitePool> pool, task::Semaphore::Permit permit,
               std::shared_ptr<sqlite::Connection> connection, Clock::time_point created) noexcept
    : pool_(std::move(pool)), permit_(std::move(permit)), connection_(std::move(connection)), created_(created) {}

// The body returns or drops the connection first; permit_ is declared before connection_, so it is
// destroyed after, and the slot frees only once the connection is idle or released.
Pooled::~Pooled() {
    // This unlocked is_closed check is only a shortcut; give_back checks again under the mutex.
    if (connection_ && !close_ && !pool_->is_closed()) pool_->give_back(std::move(connection_), created_);
    connection_.reset();
}

std::shared_ptr<SqlitePool> SqlitePool::make(PoolOptions options) { return std::make_shared<SqlitePool>(std::move(options)); }

SqlitePool::SqlitePool(PoolOptions options) : options_(std::move(options)), permits_(options_.max_connections) {}

void SqlitePool::give_back(std::shared_ptr<sqlite::Connection> connection, Clock::time_point created) {
    std::lock_guard lock(mutex_);
    // close sets closed_ and empties idle_ under this same mutex, so a connection is either pushed
    // before that swap and dropped with it, or refused here.
    if (is_closed()) return;
    // since is the moment it went idle, which idle_timeout and check_after_idle measure from.
    idle_.push_back(Idle{std::move(connection), created, Clock::now()});
}

void SqlitePool::close() {
    // The idle connections are moved here and destroyed at function exit, after the lock is
    // released.
    std::deque<Idle> dropped;
    {
        std::lock_guard lock(mutex_);
        // exchange makes a second close return at once.
        if (closed_.exchange(true, std::memory_order_acq_rel)) return;
        dropped.swap(idle_);
    }
    // One permit wakes the oldest waiter; it finds the pool closed and drops the permit, which
    // wakes the next, so every waiter ends without a permit per waiter.
    permits_.add_permits(1);
}

task::Task<sqlite::Expected<std::shared_ptr<sqlite::Connection>>> SqlitePool::connect() {
    // The hooks and open options are copied into the job, so the blocking thread reads no pool
    // member.
    auto open = [options = options_.open, hook = options_.after_connect]() -> sqlite::Expected<std::unique_ptr<sqlite::Connection>> {
        auto connection = sqlite::Connection::open(options);
        if (!connection) return connection;
        if (hook) {
            if (auto ready = hook(**connection); !ready) return std::unexpected(std::move(ready).error());
        }
        return connection;
    };
    auto opened = co_await task::spawn_blocking(std::move(open));
    if (!opened) co_return std::unexpected(std::move(opened).error());
    // The counter rises only after a successful open, and the deleter captures its own share of
    // the counter, so the decrement works even if the pool is destroyed first.
    open_->fetch_add(1, std::memory_order_acq_rel);
    std::shared_ptr<sqlite::Connection> shared(opened->release(), [count = open_](sqlite::Connection* connection) {
        delete connection;
        count->fetch_sub(1, std::memory_order_acq_rel);
    });
    co_return shared;
}

task::Task<sqlite::Expected<std::unique_ptr<Pooled>>> SqlitePool::acquire(Clock::time_point deadline) {
    if (is_closed()) co_return std::unexpected(sqlite::DriverError::pool_closed());
    auto permit = co_await permits_.acquire_until(deadline);
    if (!permit) co_return std::unexpected(sqlite::DriverError::pool_timeout());
    // Checked again after waiting, because close wakes waiters with a single permit; returning
    // here drops that permit and wakes the next waiter.
    if (is_closed()) co_return std::unexpected(sqlite::DriverError::pool_closed());
    for (;;) {
        std::optional<Idle> candidate;
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                candidate.emplace(std::move(idle_.back()));
                idle_.pop_back();
            }
        }
        if (!candidate) break;
        auto now = Clock::now();
        // Example: with idle_timeout at 30s, a connection idle for 40s is dropped, and the next
        // older idle one is tried.
        if ((options_.idle_timeout && now - candidate->since > *options_.idle_timeout) ||
            (options_.max_lifetime && now - candidate->created > *options_.max_lifetime)) {
            continue;  // expired: dropping it closes it
        }
        // check_after_idle defaults to zero, so with before_acquire set, any connection idle for
        // any time at all is checked.
        if (options_.before_acquire && now - candidate->since > options_.check_after_idle) {
            auto check = [hook = options_.before_acquire, connection = candidate->connection] { return hook(*connection); };
            auto checked = co_await task::spawn_blocking(std::move(check));
            // A connection that fails the check is dropped, and the loop tries the next idle one.
            if (!checked) continue;
        }
        co_return std::make_unique<Pooled>(shared_from_this(), std::move(*permit), std::move(candidate->connection),
                                           candidate->created);
    }
    // Reached only when idle_ is empty; if the open fails, the permit is released as the coroutine
    // returns.
    auto connection = co_await connect();
    if (!connection) co_return std::unexpected(std::move(connection).error());
    co_return std::make_unique<Pooled>(shared_from_this(), std::move(*permit), std::move(*connection), Clock::now());
}

}  // namespace halvern::db::pools
