#include "task/detail/deadlines.hpp"

#include <boost/asio/error.hpp>

#include <utility>

namespace halvern::task::detail {

namespace asio = boost::asio;

namespace {
thread_local Deadlines* t_deadlines = nullptr;
}  // namespace

Deadline::~Deadline() { disarm(); }

void Deadline::disarm() noexcept {
    if (owner_ != nullptr) owner_->disarm(*this);
}

Deadlines::Deadlines(asio::execution_context& context)
    : asio::execution_context::service(context), owner_(static_cast<asio::io_context&>(context)) {
    heap_.reserve(64);
}

Deadlines* Deadlines::of_this_thread() noexcept { return t_deadlines; }

Deadlines* Deadlines::install(asio::io_context& context) {
    return std::exchange(t_deadlines, &asio::use_service<Deadlines>(context));
}

void Deadlines::restore(Deadlines* previous) noexcept { t_deadlines = previous; }

void Deadlines::arm(Deadline& deadline, Clock::time_point at) {
    if (shut_down_) return;
    deadline.at_ = at;
    deadline.owner_ = this;
    heap_.push_back(&deadline);
    deadline.index_ = heap_.size() - 1;
    sift_up(deadline.index_);
    if (!waiting_ || at < timer_at_) wait_for_earliest();
}

void Deadlines::disarm(Deadline& deadline) noexcept {
    if (deadline.owner_ != this) return;
    remove_at(deadline.index_);
}

// Expiries still armed then belong to work that the teardown destroys unrun: none of them expires,
// and their frames may outlive this set.
void Deadlines::shutdown() {
    shut_down_ = true;
    for (Deadline* deadline : heap_) deadline->owner_ = nullptr;
    heap_.clear();
    timer_.reset();
    waiting_ = false;
}

void Deadlines::wait_for_earliest() {
    timer_at_ = heap_.front()->at_;
    if (!timer_) timer_.emplace(owner_);
    // Setting the expiry cancels a pending wait, whose handler then sees `operation_aborted`.
    timer_->expires_at(timer_at_);
    waiting_ = true;
    timer_->async_wait([this](boost::system::error_code ec) { on_timer(ec); });
}

void Deadlines::on_timer(boost::system::error_code ec) {
    if (ec == asio::error::operation_aborted) return;  // replaced by a wait for an earlier one
    waiting_ = false;
    expire_due();
    if (!heap_.empty() && !waiting_) wait_for_earliest();
}

// Each due deadline leaves the set before it is told, so that what it does (it may disarm or arm
// others) finds the set whole.
void Deadlines::expire_due() {
    auto now = Clock::now();
    while (!heap_.empty() && heap_.front()->at_ <= now) {
        Deadline* due = heap_.front();
        remove_at(0);
        due->expire();
    }
}

void Deadlines::place(std::size_t index, Deadline* deadline) noexcept {
    heap_[index] = deadline;
    deadline->index_ = index;
}

void Deadlines::sift_up(std::size_t index) noexcept {
    Deadline* moving = heap_[index];
    while (index > 0) {
        std::size_t parent = (index - 1) / 2;
        if (!(moving->at_ < heap_[parent]->at_)) break;
        place(index, heap_[parent]);
        index = parent;
    }
    place(index, moving);
}

void Deadlines::sift_down(std::size_t index) noexcept {
    Deadline* moving = heap_[index];
    std::size_t size = heap_.size();
    for (;;) {
        std::size_t child = 2 * index + 1;
        if (child >= size) break;
        if (child + 1 < size && earlier(child + 1, child)) ++child;
        if (!(heap_[child]->at_ < moving->at_)) break;
        place(index, heap_[child]);
        index = child;
    }
    place(index, moving);
}

void Deadlines::remove_at(std::size_t index) noexcept {
    Deadline* gone = heap_[index];
    gone->owner_ = nullptr;
    Deadline* last = heap_.back();
    heap_.pop_back();
    if (last == gone) return;
    place(index, last);
    if (index > 0 && last->at_ < heap_[(index - 1) / 2]->at_) sift_up(index);
    else sift_down(index);
}

}  // namespace halvern::task::detail
