/*
 * Gives the clock's time from one atomic word: 0 means not frozen, so the system time is read; any
 * other value is the frozen instant's nanoseconds since the Unix epoch plus one.
 */
#include <halvern/clock/clock.hpp>

#include <halvern/panic.hpp>

namespace halvern::clock {

std::chrono::system_clock::time_point Clock::now() const noexcept {
    // The word orders nothing else, so a relaxed load is enough.
    std::uint64_t word = frozen_.load(std::memory_order_relaxed);
    if (word == 0) return std::chrono::system_clock::now();
    // Subtracting one undoes the shift `freeze` adds: a word of 1 is the epoch itself.
    auto since_epoch = std::chrono::nanoseconds(static_cast<std::int64_t>(word - 1));
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

void Clock::freeze(Instant at) {
    auto nanos = at.time_since_epoch().count();
    if (nanos < 0) halvern::panic("the clock can't be frozen before the Unix epoch");
    // The +1 keeps an instant at the epoch apart from the unfrozen 0, which is why negative
    // instants are refused above.
    frozen_.store(static_cast<std::uint64_t>(nanos) + 1, std::memory_order_relaxed);
}

}  // namespace halvern::clock
