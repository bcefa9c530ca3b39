#pragma once

#include <halvern/task/time_source.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace halvern::clock {
class Clock;
}

namespace halvern::task {

/// A time source for tests that takes (almost) no wall time. A sleep waits until the test's
/// tasks have gone quiet (no sleep began or ended while the work queued on every worker ran,
/// three times over, a millisecond apart), then time jumps to the earliest sleeper's deadline,
/// plus the lateness the test gives it, and that sleeper wakes; the application clock it was made
/// with (when frozen) moves by the same step. Sleeps wake one at a time, in deadline order. Work
/// that waits on anything but this source (real I/O, the blocking pool) must end before the
/// sleeps it races with. Any thread.
class ManualTimeSource final : public TimeSource, public std::enable_shared_from_this<ManualTimeSource> {
public:
    /// Starts at an arbitrary reading; moves `clock` along while it is frozen.
    explicit ManualTimeSource(std::shared_ptr<clock::Clock> clock);
    ~ManualTimeSource() override;

    [[nodiscard]] MonotonicInstant now() const noexcept override;
    [[nodiscard]] Task<void> sleep_until(MonotonicInstant deadline) override;

    /// How late (or, negative, how early) a sleep with that deadline wakes; none by default.
    void set_lateness(std::function<std::chrono::nanoseconds(MonotonicInstant deadline)> lateness);
    /// Moves only the application clock (as when the system time is set); negative steps back.
    void step_wall_clock(std::chrono::nanoseconds step);
    struct Sleeper;

private:
    friend Task<void> manual_sleep(std::shared_ptr<ManualTimeSource> self, MonotonicInstant deadline);
    friend Task<void> manual_advance(std::shared_ptr<ManualTimeSource> self);
    // With the mutex held: moves both clocks to `to`, never back.
    void move_to_locked(MonotonicInstant to);

    mutable std::mutex mutex_;
    std::shared_ptr<clock::Clock> clock_;
    MonotonicInstant now_;
    std::function<std::chrono::nanoseconds(MonotonicInstant)> lateness_;
    std::vector<std::shared_ptr<Sleeper>> sleepers_;
    std::uint64_t sequence_ = 0;
    std::uint64_t epoch_ = 0;
    // The advancing task's number, 0 when none runs.
    std::uint64_t advancer_ = 0;
    std::uint64_t advancers_started_ = 0;
};

}  // namespace halvern::task
