/*
 * Supplies the clock used for waits. A process-wide source runs on the steady clock, an app may
 * hold its own, and `time_source()` picks the current context's app source or else the system one.
 * `Ticker` keeps a next-due instant and advances it by a fixed period after each wait.
 */
#include <halvern/task/time_source.hpp>

#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/task/sleep.hpp>

#include <algorithm>

namespace halvern::task {
namespace {

class SystemTimeSource final : public TimeSource {
public:
    MonotonicInstant now() const noexcept override { return std::chrono::steady_clock::now(); }
    Task<void> sleep_until(MonotonicInstant deadline) override { return task::sleep_until(deadline); }
};

}  // namespace

TimeSource::~TimeSource() = default;

Task<void> TimeSource::sleep_for(std::chrono::nanoseconds duration) {
    // Negative durations clamp to zero, so the deadline is never before now.
    auto deadline = now() + std::max(duration, std::chrono::nanoseconds::zero());
    return sleep_until(std::chrono::time_point_cast<MonotonicInstant::duration>(deadline));
}

const std::shared_ptr<TimeSource>& system_time_source() noexcept {
    static const std::shared_ptr<TimeSource> source = std::make_shared<SystemTimeSource>();
    return source;
}

TimeSource& time_source() noexcept {
    // Outside any context the system clock is used.
    if (auto context = context::Context::try_current()) return context->app().time_source();
    return *system_time_source();
}

// Taking the later of `next_` and now makes a late ticker skip missed periods: with next at 10s,
// period 5s and a take at 23s, next becomes 28s, not 15s.
void Ticker::take(MonotonicInstant now) noexcept { next_ = std::max(next_, now) + period_; }

Task<void> Ticker::tick(TimeSource& time) {
    if (!is_due(time.now())) {
        auto wait = time.sleep_until(next_);
        co_await std::move(wait);
    }
    // The time after waking is used, so a late wake-up moves the schedule forward.
    take(time.now());
}

}  // namespace halvern::task

namespace halvern::context {

task::TimeSource& AppState::time_source() const noexcept {
    return parts_.time_source ? *parts_.time_source : *task::system_time_source();
}

}  // namespace halvern::context
