#pragma once

#include <halvern/clock/clock.hpp>

#include <chrono>
#include <variant>

namespace halvern::queue {

/// When a dispatched job becomes available: after a span, or at a moment.
class Delay {
public:
    template <class Rep, class Period>
    Delay(std::chrono::duration<Rep, Period> span)  // NOLINT: converts, as a setter's argument
        : value_(std::chrono::duration_cast<std::chrono::nanoseconds>(span)) {}
    template <class Duration>
    Delay(std::chrono::sys_time<Duration> moment)  // NOLINT: converts
        : value_(std::chrono::time_point_cast<std::chrono::nanoseconds>(moment)) {}

    /// The span itself, or the time from the application clock's now until the moment (zero
    /// when the moment is now or past).
    [[nodiscard]] std::chrono::nanoseconds resolve() const noexcept;

private:
    std::variant<std::chrono::nanoseconds, clock::Instant> value_;
};

}  // namespace halvern::queue
