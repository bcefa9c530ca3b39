#pragma once

#include <halvern/task/task.hpp>

#include <chrono>
#include <memory>

namespace halvern::task {

/// A reading of the monotonic clock.
using MonotonicInstant = std::chrono::steady_clock::time_point;

/// Where a loop that waits for moments takes its time from: a monotonic clock and sleeps until a
/// reading of it. The application's is the operating system's (`system_time_source`); tests put a
/// `ManualTimeSource` in its place, so loops that wait for minutes run at once. Any thread.
class TimeSource {
public:
    virtual ~TimeSource();

    [[nodiscard]] virtual MonotonicInstant now() const noexcept = 0;
    /// Suspends until `deadline` (through the runtime even when it has passed). Cancellable:
    /// `operation_aborted`.
    [[nodiscard]] virtual Task<void> sleep_until(MonotonicInstant deadline) = 0;

    /// `sleep_until(now() + duration)`.
    [[nodiscard]] Task<void> sleep_for(std::chrono::nanoseconds duration);
};

/// The operating system's monotonic clock and the runtime's timers. One per process.
[[nodiscard]] const std::shared_ptr<TimeSource>& system_time_source() noexcept;

/// The current context's application's time source, else the system's. Never fails.
[[nodiscard]] TimeSource& time_source() noexcept;

/// A tick every `period` on a time source: the first is due at once, and one that comes late is
/// delayed rather than caught up (the next is due a period after the late one was taken).
/// A plain value, used by one task.
class Ticker {
public:
    Ticker(MonotonicInstant start, std::chrono::nanoseconds period) noexcept : next_(start), period_(period) {}

    /// When the next tick is due.
    [[nodiscard]] MonotonicInstant deadline() const noexcept { return next_; }
    [[nodiscard]] bool is_due(MonotonicInstant now) const noexcept { return now >= next_; }
    /// Takes the due tick at `now`: the next is a period after its deadline, or after `now` when
    /// it was taken late.
    void take(MonotonicInstant now) noexcept;
    /// Waits for the next tick on `time` and takes it.
    [[nodiscard]] Task<void> tick(TimeSource& time);

private:
    MonotonicInstant next_;
    std::chrono::nanoseconds period_;
};

}  // namespace halvern::task
