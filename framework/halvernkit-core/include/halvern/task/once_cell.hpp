#pragma once

#include <halvern/task/detail/wait_list.hpp>
#include <halvern/task/task.hpp>

#include <atomic>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace halvern::task {

namespace detail {
// The state machine of a once-cell, apart from its value: empty, being set by one task, or set.
class OnceCore {
public:
    /// True when the caller must now initialise (and then call `finish` or `abandon`); false when
    /// the cell is set. Waits while another task initialises; cancellable.
    Task<bool> begin();
    /// Runs `store` under the lock, marks the cell set and wakes the waiters.
    void finish(ReadyFn store);
    /// The initialisation failed or was cancelled: the cell is empty again, one waiter takes over.
    void abandon();
    /// Sets the cell at once unless it is set or being set; runs `store` under the lock then.
    bool try_set(ReadyFn store);
    bool is_set() const noexcept { return set_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    WaitList waiters_;
    bool initialising_ = false;
    std::atomic<bool> set_{false};
};

// One task's turn at initialising: abandoned unless finished, so that an initialiser that
// throws, is cancelled, or is destroyed unfinished (with its runtime) frees the cell.
class OnceTurn {
public:
    explicit OnceTurn(OnceCore& core) noexcept : core_(&core) {}
    OnceTurn(const OnceTurn&) = delete;
    OnceTurn& operator=(const OnceTurn&) = delete;
    ~OnceTurn() {
        if (core_ != nullptr) core_->abandon();
    }
    void finish(ReadyFn store) { std::exchange(core_, nullptr)->finish(store); }

private:
    OnceCore* core_;
};
}  // namespace detail

/// A value set once, by the first task that asks for it; tasks asking meanwhile wait for that
/// one initialisation. An initialisation that throws, is cancelled or is destroyed unfinished
/// leaves the cell empty and the next waiter tries again. Must outlive the waits on it.
template <class T>
class OnceCell {
public:
    OnceCell() = default;
    OnceCell(const OnceCell&) = delete;
    OnceCell& operator=(const OnceCell&) = delete;

    /// The value once set, else nullptr; never waits. The value lives as long as the cell.
    const T* get() const noexcept { return core_.is_set() ? &*value_ : nullptr; }

    /// Sets the value unless the cell is set or being set; false then.
    bool set(T value) {
        auto store = [&] {
            value_.emplace(std::move(value));
            return true;
        };
        return core_.try_set(store);
    }

    /// The value, made by `co_await init()` (a callable giving `Task<T>`) when the cell is empty.
    /// With g++ 12 pass a named callable, not a lambda with captures by value written in the
    /// `co_await` expression (the compiler destroys such a temporary twice).
    template <class Init>
    Task<const T*> get_or_init(Init init) {
        while (!core_.is_set()) {
            if (!co_await core_.begin()) break;
            detail::OnceTurn turn(core_);
            T made = co_await init();
            auto store = [&] {
                value_.emplace(std::move(made));
                return true;
            };
            turn.finish(store);
        }
        co_return &*value_;
    }

private:
    detail::OnceCore core_;
    std::optional<T> value_;
};

}  // namespace halvern::task
