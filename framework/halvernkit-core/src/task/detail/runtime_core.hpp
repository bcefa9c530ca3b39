#pragma once

#include <halvern/task/detail/teardown.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace halvern::task::detail {

struct Waiter;

// The waiters that tasks of one runtime have parked on wait lists, oldest first: an intrusive
// list through the waiters, under its own mutex (taken after a wait list owner's, never before).
// A task parked on a wait list that is never woken is destroyed by nothing but the runtime's
// teardown: its frame owns (through its cancellation slot, or through the primitive it holds) the
// very list that holds it.
struct ParkedWaiters {
    std::mutex mutex;
    Waiter* first = nullptr;
    Waiter* last = nullptr;
};

// What a runtime shares with the wait lists and join handles of its tasks, which may outlive it:
// whether its workers' io_contexts still take work, the work buried while it tears down, and its
// parked waiters. Work is posted to those io_contexts only under the phase lock, so the teardown
// (which takes it to change the phase) never frees an io_context that a post is reaching.
class RuntimeCore {
public:
    explicit RuntimeCore(std::vector<const boost::asio::execution_context*> contexts) noexcept
        : contexts_(std::move(contexts)) {}
    RuntimeCore(const RuntimeCore&) = delete;
    RuntimeCore& operator=(const RuntimeCore&) = delete;

    /// Runs `post` (which posts to one of the runtime's io_contexts) unless the teardown has
    /// begun; answers whether it ran.
    template <class F>
    bool while_open(F&& post) {
        std::shared_lock lock(phase_mutex_);
        if (phase_ != Phase::open) return false;
        std::forward<F>(post)();
        return true;
    }

    /// Posts `work` to `executor`, one of the runtime's; once the teardown has begun the work is
    /// kept unrun instead (and destroyed by the teardown while it lasts).
    template <class F>
    void post_or_keep(const boost::asio::any_io_executor& executor, F&& work) {
        std::shared_lock lock(phase_mutex_);
        if (phase_ == Phase::open) {
            boost::asio::post(executor, std::forward<F>(work));
            return;
        }
        keep_locked(make_buried(std::forward<F>(work)));
    }

    /// Destroys the completion handler of one of the runtime's tasks. While the runtime is open
    /// its frame then unwinds on its worker; once the teardown has begun the handler is kept and
    /// destroyed by the teardown.
    template <class H>
    void dispose(H&& handler) {
        std::shared_lock lock(phase_mutex_);
        if (phase_ == Phase::open) {
            auto gone = std::move(handler);
            return;
        }
        keep_locked(make_buried(std::move(handler)));
    }

    bool owns(const boost::asio::execution_context& context) const noexcept;

    // The teardown, on the thread that destroys the runtime, once every thread of it has stopped.
    void begin_teardown();
    /// Destroys everything kept so far, including what destroying it keeps; whether there was any.
    bool drain();
    void end_teardown();
    void bury(std::unique_ptr<Buried> item);

    ParkedWaiters parked;

private:
    enum class Phase { open, tearing_down, gone };

    // Under the phase lock, shared, after the teardown began.
    void keep_locked(std::unique_ptr<Buried> item);

    std::shared_mutex phase_mutex_;
    Phase phase_ = Phase::open;
    std::mutex buried_mutex_;
    std::vector<std::unique_ptr<Buried>> buried_;
    const std::vector<const boost::asio::execution_context*> contexts_;
    RuntimeCore* outer_teardown_ = nullptr;
};

/// Unlinks every waiter still parked by the runtime's tasks and destroys its handler (newest
/// first, so a task goes before the one that waits for it), during the teardown.
void destroy_parked(RuntimeCore& core);

}  // namespace halvern::task::detail
