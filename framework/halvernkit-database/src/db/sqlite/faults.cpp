/*
 * Lets tests make SQLite statements fail on purpose. ScopedFaults installs one process-wide hook
 * and removes it on destruction. injected_fault, called before a statement runs, asks the current
 * hook for an error to return in its place. An atomic flag gives an early exit without locking
 * when no hook is installed, and the mutex guards the hook pointer itself.
 */
#include <halvern/db/testing/faults.hpp>

#include "db/sqlite/fault_hook.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace halvern::db {

namespace {
std::mutex g_mutex;
std::atomic<bool> g_installed{false};
std::shared_ptr<const testing::FaultHook> g_hook;
}  // namespace

namespace sqlite::detail {
std::optional<DriverError> injected_fault(std::string_view sql) {
    // Read without the mutex, so the usual no-hook path costs one atomic load.
    if (!g_installed.load(std::memory_order_acquire)) return std::nullopt;
    std::shared_ptr<const testing::FaultHook> hook;
    {
        std::lock_guard lock(g_mutex);
        if (!g_hook) return std::nullopt;
        // The hook is copied under the lock and called after the lock is released, so a concurrent
        // ScopedFaults destructor can't free it during the call.
        hook = g_hook;
    }
    return (*hook)(sql);
}
}  // namespace sqlite::detail

namespace testing {

// Installing replaces any hook already present: nested ScopedFaults don't stack, and whichever is
// destroyed first clears the hook for all.
ScopedFaults::ScopedFaults(FaultHook hook) {
    std::lock_guard lock(g_mutex);
    g_hook = std::make_shared<const FaultHook>(std::move(hook));
    g_installed.store(true, std::memory_order_release);
}

ScopedFaults::~ScopedFaults() {
    std::lock_guard lock(g_mutex);
    g_hook.reset();
    g_installed.store(false, std::memory_order_release);
}

sqlite::DriverError lost_connection() { return sqlite::DriverError::io(std::errc::broken_pipe); }

// snapshot chooses between two extended codes that share the same message.
sqlite::DriverError busy(bool snapshot) {
    return snapshot ? sqlite::DriverError::database(517, "database is locked")
                    : sqlite::DriverError::database(5, "database is locked");
}

}  // namespace testing
}  // namespace halvern::db
