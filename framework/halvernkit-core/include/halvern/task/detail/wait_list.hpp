#pragma once

#include <halvern/task/task.hpp>

#include <list>
#include <memory>
#include <mutex>
#include <type_traits>

namespace halvern::task::detail {

/// Borrows a `bool()` callable for the duration of one call.
class ReadyFn {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cv_t<F>, ReadyFn>)
    ReadyFn(F& f) noexcept  // NOLINT: implicit by design, like a function reference
        : self_(&f), call_([](void* self) { return (*static_cast<F*>(self))(); }) {}
    bool operator()() const { return call_(self_); }

private:
    void* self_;
    bool (*call_)(void*);
};

struct Waiter;

/// The coroutines parked on one primitive, oldest first. Every member must be called with the
/// owner's mutex held (the one given to `park`). A woken waiter resumes on its own executor.
class WaitList {
public:
    WaitList() = default;
    WaitList(const WaitList&) = delete;
    WaitList& operator=(const WaitList&) = delete;
    ~WaitList();

    bool empty() const noexcept { return waiters_.empty(); }
    /// Resumes the oldest waiter; false when there was none.
    bool wake_one();
    void wake_all();

private:
    friend struct Waiter;
    friend class Parking;
    std::list<std::shared_ptr<Waiter>> waiters_;
};

/// Suspends the calling coroutine on `list` unless `ready()` holds; `ready` runs under `mutex`,
/// before parking, so a wake can't be missed. Being woken does not check `ready` again: a
/// primitive that hands something over wakes exactly the waiter it gives it to, the others loop.
/// Cancellation while parked throws `operation_aborted`; a wake that came first wins over it.
Task<void> park(std::mutex& mutex, WaitList& list, ReadyFn ready);

/// As `park`, but cancellation is ignored (for waits that must end, such as a race's loser).
Task<void> park_uncancellable(std::mutex& mutex, WaitList& list, ReadyFn ready);

}  // namespace halvern::task::detail
