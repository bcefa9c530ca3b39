#include "task/detail/runtime_core.hpp"

#include <algorithm>

namespace halvern::task::detail {

namespace {

// Work for a runtime whose teardown is over can never run, nor be destroyed (its frames would
// unwind through io_contexts that are gone): kept for the rest of the process. The teardown
// destroys every task it knows of first, so this holds only what reaches a runtime after its end.
void keep_forever(std::unique_ptr<Buried> item) {
    static std::mutex mutex;
    static auto* kept = new std::vector<std::unique_ptr<Buried>>();  // never destroyed, on purpose
    std::lock_guard lock(mutex);
    kept->push_back(std::move(item));
}

}  // namespace

bool torn_down_here(const boost::asio::execution_context& context) noexcept {
    return t_tearing_down != nullptr && t_tearing_down->owns(context);
}

void bury_here(std::unique_ptr<Buried> item) { t_tearing_down->bury(std::move(item)); }

bool RuntimeCore::owns(const boost::asio::execution_context& context) const noexcept {
    return std::find(contexts_.begin(), contexts_.end(), &context) != contexts_.end();
}

void RuntimeCore::begin_teardown() {
    {
        std::unique_lock lock(phase_mutex_);
        phase_ = Phase::tearing_down;
    }
    outer_teardown_ = std::exchange(t_tearing_down, this);
}

void RuntimeCore::end_teardown() {
    {
        std::unique_lock lock(phase_mutex_);
        phase_ = Phase::gone;
    }
    t_tearing_down = outer_teardown_;
}

void RuntimeCore::bury(std::unique_ptr<Buried> item) {
    std::lock_guard lock(buried_mutex_);
    buried_.push_back(std::move(item));
}

void RuntimeCore::keep_locked(std::unique_ptr<Buried> item) {
    if (phase_ == Phase::gone) {
        keep_forever(std::move(item));
        return;
    }
    bury(std::move(item));
}

bool RuntimeCore::drain() {
    bool any = false;
    for (;;) {
        std::vector<std::unique_ptr<Buried>> batch;
        {
            std::lock_guard lock(buried_mutex_);
            if (buried_.empty()) return any;
            batch.swap(buried_);
        }
        any = true;
        batch.clear();  // outside the lock: destroying it buries more
    }
}

}  // namespace halvern::task::detail
