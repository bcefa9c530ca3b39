#include <halvern/foundation/shutdown.hpp>

#include "task/detail/closing_event.hpp"
#include "task/detail/until_closed.hpp"

#include <atomic>
#include <mutex>

namespace halvern::foundation::shutdown {

namespace detail {

using Event = task::detail::ClosingEvent;
using task::detail::make_closing_event;
inline std::shared_ptr<Event> make_event() { return make_closing_event(); }

struct TrackerState {
    std::atomic<std::uint8_t> stage{static_cast<std::uint8_t>(Stage::running)};
    std::atomic<std::uint64_t> count{0};
    const std::shared_ptr<Event> stopping = make_event();
    const std::shared_ptr<Event> cut_off = make_event();

    // Woken each time the count reaches zero. Replaced by a fresh event after every wake-up that a
    // waiter could have seen; `drain_watched` avoids that allocation when nobody waits.
    std::mutex drain_mutex;
    std::shared_ptr<Event> drain = make_event();
    bool drain_watched = false;

    void release() noexcept {
        if (count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        std::shared_ptr<Event> woken;
        {
            std::lock_guard lock(drain_mutex);
            if (!drain_watched) return;
            drain_watched = false;
            woken = std::exchange(drain, make_event());
        }
        woken->close();
    }
};

struct SignalAccess {
    static const TrackerState& state(const Signal& signal) noexcept { return *signal.state_; }
    // The stage, kept alive by the signal's hold on the tracker.
    static std::shared_ptr<const std::atomic<std::uint8_t>> stage(Signal signal) noexcept {
        const std::atomic<std::uint8_t>* stage = &signal.state_->stage;
        return {std::move(signal.state_), stage};
    }
};

}  // namespace detail

namespace {

Stage load_stage(const detail::TrackerState& state) noexcept {
    return static_cast<Stage>(state.stage.load(std::memory_order_acquire));
}

task::Task<void> wait_for(std::shared_ptr<detail::Event> event) { return task::detail::wait_closed(std::move(event)); }

}  // namespace

Stage Signal::stage() const noexcept { return load_stage(*state_); }

TrackGuard& TrackGuard::operator=(TrackGuard&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

void TrackGuard::release() noexcept {
    if (auto state = std::move(state_)) state->release();
}

Tracker::Tracker() : state_(std::make_shared<detail::TrackerState>()) {}

Stage Tracker::stage() const noexcept { return load_stage(*state_); }

void Tracker::set_stage(Stage stage) const {
    auto wanted = static_cast<std::uint8_t>(stage);
    auto current = state_->stage.load(std::memory_order_acquire);
    while (current < wanted &&
           !state_->stage.compare_exchange_weak(current, wanted, std::memory_order_acq_rel)) {
    }
    if (stage >= Stage::stopping) state_->stopping->close();
    if (stage >= Stage::cut_off) state_->cut_off->close();
}

std::optional<TrackGuard> Tracker::track_before(Stage refused_from) const {
    // Count first, then read the stage: a shutdown that has set its stage and then reads a count of
    // zero can't miss work that got its guard.
    state_->count.fetch_add(1, std::memory_order_acq_rel);
    TrackGuard guard(state_);
    if (stage() >= refused_from) return std::nullopt;
    return guard;
}

std::optional<TrackGuard> Tracker::track() const { return track_before(Stage::stopping); }

std::optional<TrackGuard> Tracker::track_until_cut_off() const { return track_before(Stage::cut_off); }

std::uint64_t Tracker::in_progress() const noexcept {
    return state_->count.load(std::memory_order_acquire);
}

task::Task<void> stopping(Signal signal) {
    if (signal.stage() >= Stage::stopping) co_return;
    co_await wait_for(signal.state_->stopping);
}

task::Task<void> cut_off(Signal signal) {
    if (signal.stage() >= Stage::cut_off) co_return;
    co_await wait_for(signal.state_->cut_off);
}

task::Task<void> drained(Tracker tracker) {
    auto& state = *tracker.state_;
    for (;;) {
        std::shared_ptr<detail::Event> event;
        {
            std::lock_guard lock(state.drain_mutex);
            if (state.count.load(std::memory_order_acquire) == 0) co_return;
            state.drain_watched = true;
            event = state.drain;
        }
        co_await wait_for(std::move(event));
    }
}

namespace {

// The work runs unless the stage is reached first; a stage reached by the time the work ends wins
// over the work. The stage is looked at before, so work that can't run is never started.
task::Task<bool> unless(Signal signal, Stage stage, task::Task<void> work, task::LocalsPtr locals = nullptr) {
    const detail::TrackerState& state = detail::SignalAccess::state(signal);
    auto event = stage == Stage::stopping ? state.stopping : state.cut_off;
    task::detail::Level reached{detail::SignalAccess::stage(std::move(signal)), static_cast<std::uint8_t>(stage)};
    return task::detail::until_closed(std::move(event), std::move(work), std::move(locals), std::move(reached));
}

}  // namespace

template task::Task<std::optional<Result<>>> until_cut_off(Signal, task::Task<Result<>>);

task::Task<bool> until_cut_off(Signal signal, task::Task<void> work) {
    return unless(std::move(signal), Stage::cut_off, std::move(work));
}

task::Task<bool> until_cut_off(Signal signal, task::LocalsPtr locals, task::Task<void> work) {
    return unless(std::move(signal), Stage::cut_off, std::move(work), std::move(locals));
}

task::Task<bool> until_stopping(Signal signal, task::Task<void> work) {
    return unless(std::move(signal), Stage::stopping, std::move(work));
}

}  // namespace halvern::foundation::shutdown
