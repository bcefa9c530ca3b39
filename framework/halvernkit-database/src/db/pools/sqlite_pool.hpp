#pragma once

#include <halvern/db/sqlite/connection.hpp>
#include <halvern/task/semaphore.hpp>
#include <halvern/task/task.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace halvern::db::pools {

using Clock = std::chrono::steady_clock;

/// The settings and hooks of one pool of SQLite connections.
struct PoolOptions {
    sqlite::OpenOptions open;
    std::uint32_t max_connections = 10;
    std::optional<std::chrono::nanoseconds> idle_timeout;
    std::optional<std::chrono::nanoseconds> max_lifetime;
    /// Checks a connection idle for longer than `check_after_idle` before handing it out (on the
    /// blocking pool); an error rejects it. A connection idle for less goes out without the trip.
    std::function<sqlite::Expected<void>(sqlite::Connection&)> before_acquire;
    Clock::duration check_after_idle{0};
    /// Runs on every new connection (on the blocking pool); an error rejects it.
    std::function<sqlite::Expected<void>(sqlite::Connection&)> after_connect;
};

class SqlitePool;

/// A connection checked out of a `SqlitePool`. Destroying it gives the connection back, or closes
/// it when `close` is set or the pool closed meanwhile.
class Pooled {
public:
    Pooled(std::shared_ptr<SqlitePool> pool, task::Semaphore::Permit permit, std::shared_ptr<sqlite::Connection> connection,
           Clock::time_point created) noexcept;
    ~Pooled();
    Pooled(const Pooled&) = delete;
    Pooled& operator=(const Pooled&) = delete;

    sqlite::Connection& connection() const noexcept { return *connection_; }
    void close_on_release() noexcept { close_ = true; }

private:
    std::shared_ptr<SqlitePool> pool_;
    task::Semaphore::Permit permit_;
    std::shared_ptr<sqlite::Connection> connection_;
    Clock::time_point created_;
    bool close_ = false;
};

/// A lazy pool of SQLite connections: at most `max_connections` open, idle ones reused newest
/// first under the idle timeout and the maximum lifetime. Thread-safe.
class SqlitePool : public std::enable_shared_from_this<SqlitePool> {
public:
    static std::shared_ptr<SqlitePool> make(PoolOptions options);

    /// A connection by `deadline`: an idle one, or a new one while fewer than the maximum are out.
    task::Task<sqlite::Expected<std::unique_ptr<Pooled>>> acquire(Clock::time_point deadline);
    /// Closes the idle connections now and refuses new checkouts; checked-out ones close on release.
    void close();
    bool is_closed() const noexcept { return closed_.load(std::memory_order_acquire); }
    /// The connections open now, idle or checked out (a closed one still running a call counts).
    std::size_t size() const noexcept { return open_->load(std::memory_order_acquire); }

    explicit SqlitePool(PoolOptions options);

private:
    friend class Pooled;
    struct Idle {
        std::shared_ptr<sqlite::Connection> connection;
        Clock::time_point created;
        Clock::time_point since;
    };
    void give_back(std::shared_ptr<sqlite::Connection> connection, Clock::time_point created);
    task::Task<sqlite::Expected<std::shared_ptr<sqlite::Connection>>> connect();

    const PoolOptions options_;
    task::Semaphore permits_;
    std::atomic<bool> closed_{false};
    std::shared_ptr<std::atomic<std::size_t>> open_ = std::make_shared<std::atomic<std::size_t>>(0);
    std::mutex mutex_;
    std::deque<Idle> idle_;  // guarded by mutex_; newest at the back
};

}  // namespace halvern::db::pools
