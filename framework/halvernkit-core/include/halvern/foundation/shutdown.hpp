#pragma once

#include <halvern/error/error.hpp>
#include <halvern/task/locals.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace halvern::foundation::shutdown {

namespace detail {
struct TrackerState;
struct SignalAccess;
}

/// The application's shutdown stage. It only moves forward.
enum class Stage : std::uint8_t {
    running = 0,   ///< serving as usual
    stopping = 1,  ///< the shutdown sequence has begun
    cut_off = 2,   ///< the deadline for work in progress has passed: drop what is left
};

/// A receiver of the stage: what `Context::shutdown_signal` hands out. Cheap to copy; any number
/// of receivers may wait at once, from any thread.
class Signal {
public:
    Stage stage() const noexcept;

private:
    friend class Tracker;
    friend task::Task<void> stopping(Signal signal);
    friend task::Task<void> cut_off(Signal signal);
    friend struct detail::SignalAccess;
    explicit Signal(std::shared_ptr<detail::TrackerState> state) noexcept : state_(std::move(state)) {}
    std::shared_ptr<detail::TrackerState> state_;
};

/// One unit of tracked work in progress. Dropping it (or `release`) takes the unit away again and,
/// when it was the last one, wakes every task waiting in `drained`.
class TrackGuard {
public:
    TrackGuard(TrackGuard&& other) noexcept : state_(std::move(other.state_)) {}
    TrackGuard& operator=(TrackGuard&& other) noexcept;
    TrackGuard(const TrackGuard&) = delete;
    TrackGuard& operator=(const TrackGuard&) = delete;
    ~TrackGuard() { release(); }

    /// Releases the unit now; later calls and the destructor do nothing.
    void release() noexcept;

private:
    friend class Tracker;
    explicit TrackGuard(std::shared_ptr<detail::TrackerState> state) noexcept : state_(std::move(state)) {}
    std::shared_ptr<detail::TrackerState> state_;
};

/// The application's shutdown tracker: the stage, and the count of tracked work in progress.
/// Copies share one tracker. Every operation is thread-safe and none blocks.
class Tracker {
public:
    Tracker();

    Stage stage() const noexcept;
    /// Moves the stage forward to `stage`; a stage that is not later than the current one changes
    /// nothing.
    void set_stage(Stage stage) const;

    /// A guard for work that must not start once the application is stopping; none when refused.
    [[nodiscard]] std::optional<TrackGuard> track() const;
    /// A guard for work that may still start while stopping (until the cut-off); none when refused.
    [[nodiscard]] std::optional<TrackGuard> track_until_cut_off() const;

    /// The number of tracked units in progress.
    std::uint64_t in_progress() const noexcept;

    /// A new receiver of the stage.
    Signal signal() const noexcept { return Signal(state_); }

private:
    friend task::Task<void> drained(Tracker tracker);
    [[nodiscard]] std::optional<TrackGuard> track_before(Stage refused_from) const;
    std::shared_ptr<detail::TrackerState> state_;
};

/// Ends as soon as the stage is `stopping` or later (at once when it already is). Never fails.
task::Task<void> stopping(Signal signal);
/// Ends as soon as the stage is `cut_off` (at once when it already is). Never fails.
task::Task<void> cut_off(Signal signal);
/// Ends when no tracked work is in progress.
task::Task<void> drained(Tracker tracker);

/// Runs `work` as part of the calling task unless the cut-off comes first; the cut-off wins when
/// both are ready, and then the work is cancelled where it stands and awaited. True when cut off.
/// What the work throws passes through.
task::Task<bool> until_cut_off(Signal signal, task::Task<void> work);
/// The same with `locals` installed around every resumption of the work, as `task::scope` would
/// install them, without a task of its own for the scope.
task::Task<bool> until_cut_off(Signal signal, task::LocalsPtr locals, task::Task<void> work);

namespace detail {
template <class T>
task::Task<void> store(task::Task<T> work, std::optional<T>& out) {
    out.emplace(co_await std::move(work));
}
}  // namespace detail

/// The same for work with a result: none when cut off.
template <class T>
    requires(!std::is_void_v<T>)
task::Task<std::optional<T>> until_cut_off(Signal signal, task::Task<T> work) {
    std::optional<T> out;
    if (co_await until_cut_off(std::move(signal), detail::store(std::move(work), out))) co_return std::nullopt;
    co_return out;
}
/// The same with `locals` installed around every resumption of the work.
template <class T>
    requires(!std::is_void_v<T>)
task::Task<std::optional<T>> until_cut_off(Signal signal, task::LocalsPtr locals, task::Task<T> work) {
    std::optional<T> out;
    if (co_await until_cut_off(std::move(signal), std::move(locals), detail::store(std::move(work), out))) {
        co_return std::nullopt;
    }
    co_return out;
}
extern template task::Task<std::optional<Result<>>> until_cut_off(Signal, task::Task<Result<>>);

/// Runs `work` unless the stage reaches `stopping` first (which wins when both are ready); true
/// when stopping came first.
task::Task<bool> until_stopping(Signal signal, task::Task<void> work);

}  // namespace halvern::foundation::shutdown
