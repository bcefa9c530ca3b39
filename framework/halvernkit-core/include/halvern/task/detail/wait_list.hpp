#pragma once

#include <halvern/task/task.hpp>

#include <list>
#include <memory>
#include <mutex>
#include <type_traits>

namespace halvern::task::detail {

/// Borrows a callable giving `R` for the duration of one call.
template <class R>
class BorrowedFn {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cv_t<F>, BorrowedFn>)
    BorrowedFn(F& f) noexcept  // NOLINT: implicit by design, like a function reference
        : self_(&f), call_([](void* self) -> R { return (*static_cast<F*>(self))(); }) {}
    R operator()() const { return call_(self_); }

private:
    void* self_;
    R (*call_)(void*);
};
using ReadyFn = BorrowedFn<bool>;
using ActionFn = BorrowedFn<void>;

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
    /// Resumes the oldest waiter, handing it the wake (see `park_handed`); false when there was
    /// none.
    bool wake_one();
    /// Resumes every waiter; the wakes hand nothing over.
    void wake_all();

private:
    friend struct Waiter;
    friend class Parking;
    std::list<std::shared_ptr<Waiter>> waiters_;
};

/// Suspends the calling coroutine on `list` unless `ready()` holds; `ready` runs under `mutex`,
/// before parking, so a wake can't be missed. Being woken does not check `ready` again: a
/// primitive that hands something over wakes exactly the waiter it gives it to, the others loop.
/// Cancellation while parked throws `operation_aborted`, and so does a cancellation that comes
/// after the wake but before the waiter runs again (a race's loser must not go on with a wake).
Task<void> park(std::mutex& mutex, WaitList& list, ReadyFn ready);

/// As `park`, for a primitive whose `wake_one` hands the waiter one item (a permit, the lock):
/// `take()` takes one when there is one, and a waker that finds a waiter hands it the item
/// instead. When the waiter won't use what it was handed (it was cancelled after the wake),
/// `give_back()` runs under `mutex` to pass the item on. A wait that took something marks the
/// running step as one that took (`mark_taken`).
Task<void> park_handed(std::mutex& mutex, WaitList& list, ReadyFn take, ActionFn give_back);

/// As `park`, but cancellation is ignored (for waits that must end, such as a race's loser).
Task<void> park_uncancellable(std::mutex& mutex, WaitList& list, ReadyFn ready);

}  // namespace halvern::task::detail
