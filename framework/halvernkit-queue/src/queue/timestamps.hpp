#pragma once

#include <halvern/clock/clock.hpp>
#include <halvern/db/neutral/civil.hpp>

#include <chrono>
#include <cstdint>

// The queue's instants as the database layer's timestamps and back.
namespace halvern::queue::timestamps {

/// In integers: through chrono durations the earliest instant's whole seconds overflow.
inline db::neutral::Timestamp to_timestamp(clock::Instant instant) {
    constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
    const std::int64_t since = instant.time_since_epoch().count();
    std::int64_t seconds = since / kNanosPerSecond;
    std::int64_t nanoseconds = since % kNanosPerSecond;
    if (nanoseconds < 0) {
        nanoseconds += kNanosPerSecond;
        --seconds;
    }
    return db::neutral::Timestamp{seconds, static_cast<std::uint32_t>(nanoseconds)};
}

inline clock::Instant to_instant(const db::neutral::Timestamp& timestamp) {
    return clock::Instant(std::chrono::seconds(timestamp.seconds) + std::chrono::nanoseconds(timestamp.nanoseconds));
}

}  // namespace halvern::queue::timestamps
