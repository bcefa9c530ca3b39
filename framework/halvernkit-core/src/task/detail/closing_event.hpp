#pragma once

#include <halvern/task/detail/wait_list.hpp>
#include <halvern/task/task.hpp>

#include <atomic>
#include <memory>
#include <mutex>

namespace halvern::task::detail {

// Told once when its event closes, on the closing thread with the event's lock held: it must not
// call back into the event, and should only hand the news on (post it to where it belongs).
class CloseListener {
public:
    virtual void on_close() noexcept = 0;

protected:
    ~CloseListener() = default;

private:
    friend class ClosingEvent;
    CloseListener* prev_ = nullptr;
    CloseListener* next_ = nullptr;
    bool listening_ = false;
};

// A broadcast that happens once: `close` wakes every waiter and tells every listener, and a wait
// on a closed event ends at once. Thread-safe; each waiter resumes on its own executor and can be
// cancelled.
class ClosingEvent {
public:
    void close() {
        std::lock_guard lock(mutex_);
        closed_.store(true, std::memory_order_release);
        waiters_.wake_all();
        while (CloseListener* listener = first_) {
            unlink(*listener);
            listener->on_close();
        }
    }

    /// Adds a listener, which must be removed (`ignore`) before it is destroyed; false, and
    /// nothing added, when the event has closed.
    bool listen(CloseListener& listener) {
        std::lock_guard lock(mutex_);
        if (closed_.load(std::memory_order_relaxed)) return false;
        listener.prev_ = last_;
        (last_ != nullptr ? last_->next_ : first_) = &listener;
        last_ = &listener;
        listener.listening_ = true;
        return true;
    }

    // Read without the lock: every run asks once its work has ended.
    bool is_closed() const noexcept { return closed_.load(std::memory_order_acquire); }

    /// Removes a listener if it is still listening; once this returns, `on_close` won't be called.
    void ignore(CloseListener& listener) {
        std::lock_guard lock(mutex_);
        if (listener.listening_) unlink(listener);
    }

    Task<void> wait() {
        auto closed = [this] { return closed_.load(std::memory_order_relaxed); };
        co_await park(mutex_, waiters_, closed);
    }

private:
    void unlink(CloseListener& listener) noexcept {
        (listener.prev_ != nullptr ? listener.prev_->next_ : first_) = listener.next_;
        (listener.next_ != nullptr ? listener.next_->prev_ : last_) = listener.prev_;
        listener.prev_ = listener.next_ = nullptr;
        listener.listening_ = false;
    }

    std::mutex mutex_;
    WaitList waiters_;
    CloseListener* first_ = nullptr;
    CloseListener* last_ = nullptr;
    // Written with the lock held.
    std::atomic<bool> closed_ = false;
};

inline std::shared_ptr<ClosingEvent> make_closing_event() { return std::make_shared<ClosingEvent>(); }

// Keeps the event alive for as long as the wait is pending.
inline Task<void> wait_closed(std::shared_ptr<ClosingEvent> event) { co_await event->wait(); }

}  // namespace halvern::task::detail
