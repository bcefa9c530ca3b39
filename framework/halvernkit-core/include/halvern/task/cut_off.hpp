#pragma once

#include <halvern/foundation/shutdown.hpp>

#include <chrono>
#include <cstdint>
#include <optional>

// CPU-bound work (a render, a conversion of a large input) never suspends, so neither a request's
// time limit nor the shutdown's cut-off can cancel it where it stands. It asks instead.
namespace halvern::task {

/// Why CPU-bound work must give way.
enum class CutReason : std::uint8_t {
    none = 0,      ///< it may go on
    deadline = 1,  ///< the running task's deadline (a request's time limit) has passed
    shutdown = 2,  ///< the application's shutdown has reached its cut-off
};

/// When the running task's CPU-bound work must give way. Take one where a long step starts and
/// `poll` it as the step goes: a poll counts, and only every `kStride`th one reads the clock and
/// the shutdown stage. Not thread-safe; one per step.
class CutOff {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint32_t kStride = 256;

    /// Never reached.
    CutOff() noexcept = default;
    CutOff(std::optional<Clock::time_point> deadline, std::optional<foundation::shutdown::Signal> shutdown) noexcept
        : deadline_(deadline.value_or(Clock::time_point::max())), shutdown_(std::move(shutdown)) {}

    /// The running task's: the deadline set on its context (`set_deadline`) and its application's
    /// shutdown stage. Outside the application, one that is never reached.
    static CutOff current();

    /// Why the work must stop now, or `none`. Reads the clock.
    CutReason check() const noexcept;
    /// `check` on every `kStride`th call, `none` on the others.
    CutReason poll() noexcept {
        if (++polls_ < kStride) return CutReason::none;
        polls_ = 0;
        return check();
    }

    /// The deadline, if there is one.
    std::optional<Clock::time_point> deadline() const noexcept {
        if (deadline_ == Clock::time_point::max()) return std::nullopt;
        return deadline_;
    }

private:
    Clock::time_point deadline_ = Clock::time_point::max();
    std::optional<foundation::shutdown::Signal> shutdown_;
    std::uint32_t polls_ = 0;
};

/// Gives the running task's context (every clone of it) a deadline for its CPU-bound work: the
/// earlier of `deadline` and one set before. Outside the application it does nothing.
void set_deadline(CutOff::Clock::time_point deadline);

/// The text that names `reason` in an error: "the time limit was reached" or "the application is
/// shutting down".
const char* cut_reason_text(CutReason reason) noexcept;

}  // namespace halvern::task
