#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace halvern::clock {

/// An instant: nanoseconds since the Unix epoch.
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

/// The application's clock, the source of every "now" in the framework. It can be frozen at an
/// instant for tests; then every reader sees that instant. One atomic word: 0 when not frozen,
/// else the frozen instant's nanoseconds since the epoch plus one (so the epoch itself can be
/// frozen). Reading is one relaxed load, plus the system clock when not frozen; thread-safe.
class Clock {
public:
    Clock() noexcept = default;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    /// The frozen instant, else the system time.
    std::chrono::system_clock::time_point now() const noexcept;

    /// Freezes the clock at `at`, which must not lie before the epoch (a panic otherwise).
    void freeze(Instant at);
    void unfreeze() noexcept { frozen_.store(0, std::memory_order_relaxed); }
    bool is_frozen() const noexcept { return frozen_.load(std::memory_order_relaxed) != 0; }

    /// The stored word, as described above.
    std::uint64_t word() const noexcept { return frozen_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> frozen_{0};
};

}  // namespace halvern::clock
