#pragma once

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace halvern::task::detail {

class Deadlines;

// One armed deadline: lives where its waiter lives (a coroutine frame), so arming allocates
// nothing. `expire` runs on the worker's thread once the time has come, after the deadline was
// taken off its worker's set; it must not throw. Destroying it disarms it.
class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    Deadline() noexcept = default;
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    ~Deadline();

    /// Whether it is in its worker's set, waiting for its time.
    bool armed() const noexcept { return owner_ != nullptr; }
    void disarm() noexcept;

protected:
    virtual void expire() noexcept = 0;

private:
    friend class Deadlines;
    Deadlines* owner_ = nullptr;
    Clock::time_point at_{};
    std::size_t index_ = 0;  // its place in the owner's heap
};

// The deadlines armed on one worker: a binary heap of them, earliest first, and one timer for the
// worker, set for the earliest. Arming a later deadline leaves the timer as it is, and one that
// is disarmed leaves it too: a timer that goes off with nothing due sets itself for the earliest
// left. So a worker whose requests all have the same time limit sets its timer about once per
// limit, not twice per request. Used on its worker's thread only (and by the teardown once that
// thread has stopped).
class Deadlines final : public boost::asio::execution_context::service {
public:
    using Clock = Deadline::Clock;
    inline static boost::asio::execution_context::id id;

    // Only ever on an io_context (`install`).
    explicit Deadlines(boost::asio::execution_context& context);
    Deadlines(const Deadlines&) = delete;
    Deadlines& operator=(const Deadlines&) = delete;

    const boost::asio::execution_context& owner_context() const noexcept { return owner_; }

    /// Arms `deadline` (not armed) for `at`. After the shutdown it is left unarmed: it never expires.
    void arm(Deadline& deadline, Clock::time_point at);
    void disarm(Deadline& deadline) noexcept;

    /// The set of the worker whose thread calls this, or null off the workers.
    static Deadlines* of_this_thread() noexcept;
    /// Makes `context`'s set the one of the calling thread, a worker running `context`; gives
    /// the set the thread had before, for `restore`.
    static Deadlines* install(boost::asio::io_context& context);
    static void restore(Deadlines* previous) noexcept;

private:
    void shutdown() override;
    void wait_for_earliest();
    void on_timer(boost::system::error_code ec);
    void expire_due();

    bool earlier(std::size_t a, std::size_t b) const noexcept { return heap_[a]->at_ < heap_[b]->at_; }
    void place(std::size_t index, Deadline* deadline) noexcept;
    void sift_up(std::size_t index) noexcept;
    void sift_down(std::size_t index) noexcept;
    void remove_at(std::size_t index) noexcept;

    boost::asio::io_context& owner_;
    std::vector<Deadline*> heap_;
    // Made by the first deadline armed: a timer brings up its io_context's reactor (an epoll set,
    // a timer descriptor, a wake-up event), which a worker that arms none never needs. Its
    // service then came after this set, so it is destroyed before this set is: the timer goes in
    // `shutdown`, which runs before any service is destroyed.
    std::optional<boost::asio::steady_timer> timer_;
    Clock::time_point timer_at_{};  // when the pending wait ends, if `waiting_`
    bool waiting_ = false;
    bool shut_down_ = false;
};

}  // namespace halvern::task::detail
