#include <halvern/task/manual_time.hpp>

#include <halvern/clock/clock.hpp>
#include <halvern/task/detail/wait_list.hpp>
#include <halvern/task/notify.hpp>
#include <halvern/task/runtime.hpp>
#include <halvern/task/spawn.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>

namespace halvern::task {

namespace {
// The tests' tasks count as quiet when no sleep began or ended for this many rounds. A round
// passes through every worker's queue (so whatever was queued anywhere has run), a few turns of
// the advancing task's own worker and a millisecond of real time: a chain of work hopping between
// workers moves on at least one hop a round, and a sleeping worker has time to wake.
constexpr int kQuietRounds = 3;
constexpr int kTurnsPerRound = 20;
constexpr std::chrono::milliseconds kRoundPause{1};

// Waits until a handler posted to each worker now has run.
Task<void> through_every_worker() {
    Runtime* runtime = Runtime::try_current();
    if (runtime == nullptr) co_return;
    struct Passing {
        std::atomic<std::size_t> remaining{0};
        Notify done;
    };
    auto passing = std::make_shared<Passing>();
    // Twice round the workers, since other spawns take turns of the same rotation meanwhile.
    const std::size_t posts = runtime->worker_count() * 2;
    passing->remaining = posts;
    for (std::size_t index = 0; index < posts; ++index) {
        boost::asio::post(runtime->next_worker(), [passing] {
            if (passing->remaining.fetch_sub(1) == 1) passing->done.notify_one();
        });
    }
    co_await passing->done.notified();
}
// An arbitrary start, far from the epoch, so that readings minus a few hours stay valid.
constexpr MonotonicInstant kStart{std::chrono::hours(1000)};
}  // namespace

struct ManualTimeSource::Sleeper {
    MonotonicInstant deadline;
    std::uint64_t order = 0;
    bool fired = false;
    detail::WaitList waiters;
};

ManualTimeSource::ManualTimeSource(std::shared_ptr<clock::Clock> clock) : clock_(std::move(clock)), now_(kStart) {}

ManualTimeSource::~ManualTimeSource() = default;

MonotonicInstant ManualTimeSource::now() const noexcept {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualTimeSource::set_lateness(std::function<std::chrono::nanoseconds(MonotonicInstant deadline)> lateness) {
    std::lock_guard lock(mutex_);
    lateness_ = std::move(lateness);
}

void ManualTimeSource::step_wall_clock(std::chrono::nanoseconds step) {
    std::lock_guard lock(mutex_);
    if (clock_ && clock_->is_frozen()) clock_->freeze(std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_->now()) + step);
}

void ManualTimeSource::move_to_locked(MonotonicInstant to) {
    if (to <= now_) return;
    auto step = to - now_;
    now_ = to;
    if (clock_ && clock_->is_frozen()) clock_->freeze(std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_->now()) + step);
}

Task<void> manual_advance(std::shared_ptr<ManualTimeSource> self) {
    std::uint64_t me = 0;
    {
        std::lock_guard lock(self->mutex_);
        me = self->advancer_;
    }
    // Dropped with the runtime or ended: another sleep starts the next one.
    struct Done {
        ManualTimeSource* source;
        std::uint64_t me;
        ~Done() {
            std::lock_guard lock(source->mutex_);
            if (source->advancer_ == me) source->advancer_ = 0;
        }
    } done{self.get(), me};
    for (;;) {
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(self->mutex_);
            seen = self->epoch_;
        }
        for (int quiet = 0; quiet < kQuietRounds;) {
            co_await through_every_worker();
            for (int turn = 0; turn < kTurnsPerRound; ++turn) co_await boost::asio::post(boost::asio::use_awaitable);
            boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, kRoundPause);
            co_await pause.async_wait(boost::asio::use_awaitable);
            std::lock_guard lock(self->mutex_);
            if (self->epoch_ != seen) {
                seen = self->epoch_;
                quiet = 0;
            } else {
                ++quiet;
            }
        }
        std::lock_guard lock(self->mutex_);
        if (self->sleepers_.empty()) co_return;
        auto earliest = std::min_element(self->sleepers_.begin(), self->sleepers_.end(), [](const auto& a, const auto& b) {
            return a->deadline != b->deadline ? a->deadline < b->deadline : a->order < b->order;
        });
        std::shared_ptr<ManualTimeSource::Sleeper> sleeper = *earliest;
        self->sleepers_.erase(earliest);
        auto lateness = self->lateness_ ? self->lateness_(sleeper->deadline) : std::chrono::nanoseconds::zero();
        self->move_to_locked(sleeper->deadline + std::chrono::duration_cast<MonotonicInstant::duration>(lateness));
        sleeper->fired = true;
        sleeper->waiters.wake_all();
        ++self->epoch_;
    }
}

Task<void> manual_sleep(std::shared_ptr<ManualTimeSource> self, MonotonicInstant deadline) {
    auto sleeper = std::make_shared<ManualTimeSource::Sleeper>();
    sleeper->deadline = deadline;
    bool start = false;
    {
        std::lock_guard lock(self->mutex_);
        if (deadline <= self->now_) {
            sleeper->fired = true;
        } else {
            sleeper->order = ++self->sequence_;
            self->sleepers_.push_back(sleeper);
            ++self->epoch_;
            if (self->advancer_ == 0) {
                self->advancer_ = ++self->advancers_started_;
                start = true;
            }
        }
    }
    if (sleeper->fired) {
        co_await boost::asio::post(boost::asio::use_awaitable);
        co_return;
    }
    if (start) task::spawn(manual_advance(self));
    // A cancelled sleep leaves the queue, so it never holds time back.
    struct Leave {
        ManualTimeSource* source;
        ManualTimeSource::Sleeper* sleeper;
        ~Leave() {
            std::lock_guard lock(source->mutex_);
            auto& list = source->sleepers_;
            auto found = std::find_if(list.begin(), list.end(), [this](const auto& s) { return s.get() == sleeper; });
            if (found != list.end()) {
                list.erase(found);
                ++source->epoch_;
            }
        }
    } leave{self.get(), sleeper.get()};
    auto fired = [&sleeper] { return sleeper->fired; };
    co_await detail::park(self->mutex_, sleeper->waiters, fired);
}

Task<void> ManualTimeSource::sleep_until(MonotonicInstant deadline) { return manual_sleep(shared_from_this(), deadline); }

}  // namespace halvern::task
