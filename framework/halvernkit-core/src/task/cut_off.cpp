/*
 * Reads and tightens the current context's shared work deadline, and tells whether work should
 * stop. `set_deadline` only ever lowers the deadline that all clones of the context see. `current`
 * snapshots it, with the context's shutdown signal, into a `CutOff` whose `check` reports shutdown
 * before an expired deadline. Outside any context, `current` gives a default `CutOff` and
 * `set_deadline` does nothing.
 */
#include <halvern/task/cut_off.hpp>

#include <halvern/context/context.hpp>

#include <atomic>

namespace halvern::task {

namespace {

// The deadline that every clone of a context shares, as the steady clock's count; max: none.
struct WorkDeadline {
    std::atomic<CutOff::Clock::rep> at{CutOff::Clock::time_point::max().time_since_epoch().count()};
};

}  // namespace

CutOff CutOff::current() {
    const context::Context* context = context::kCurrentContext.try_get();
    if (context == nullptr) return {};
    auto at = context->local<WorkDeadline>()->at.load(std::memory_order_relaxed);
    return CutOff(Clock::time_point(Clock::duration(at)), context->shutdown_signal());
}

CutReason CutOff::check() const noexcept {
    // Shutdown is checked first, so work that is both past its deadline and shutting down reports
    // `shutdown`.
    if (shutdown_ && shutdown_->stage() >= foundation::shutdown::Stage::cut_off) return CutReason::shutdown;
    // `max` means no deadline, which also skips reading the clock.
    if (deadline_ != Clock::time_point::max() && Clock::now() >= deadline_) return CutReason::deadline;
    return CutReason::none;
}

void set_deadline(CutOff::Clock::time_point deadline) {
    const context::Context* context = context::kCurrentContext.try_get();
    if (context == nullptr) return;
    auto shared = context->local<WorkDeadline>();
    auto wanted = deadline.time_since_epoch().count();
    auto current = shared->at.load(std::memory_order_relaxed);
    // A failed exchange reloads `current`, so the loop ends once the stored value is at or below
    // `wanted`. With 500 stored, a wanted 300 stores 300, while a wanted 700 never enters the
    // loop.
    while (wanted < current && !shared->at.compare_exchange_weak(current, wanted, std::memory_order_relaxed)) {
    }
}

const char* cut_reason_text(CutReason reason) noexcept {
    switch (reason) {
    case CutReason::none:
        return "nothing cut it short";
    case CutReason::deadline:
        return "the time limit was reached";
    case CutReason::shutdown:
        return "the application is shutting down";
    }
    // Reached only for a value outside the listed enumerators.
    return "";
}

}  // namespace halvern::task
