#include <halvern/container/lazy.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <mutex>
#include <vector>

namespace halvern::container::lazy {

namespace detail {
// Each waiter parks on a channel of its own, so cancelling one wait touches nothing shared.
using WakeChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct BuildHandleState {
    std::mutex mutex;
    std::optional<BuildOutcome> outcome;
    std::vector<std::shared_ptr<WakeChannel>> waiters;
};
}  // namespace detail

BuildHandle::BuildHandle() : state_(std::make_shared<detail::BuildHandleState>()) {}

task::Task<BuildOutcome> BuildHandle::wait() const {
    std::shared_ptr<detail::BuildHandleState> state = state_;
    auto executor = co_await boost::asio::this_coro::executor;
    std::shared_ptr<detail::WakeChannel> channel;
    {
        std::lock_guard lock(state->mutex);
        if (state->outcome) co_return *state->outcome;
        channel = std::make_shared<detail::WakeChannel>(executor, 1);
        state->waiters.push_back(channel);
    }
    auto [error] = co_await channel->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    // A cancelled wait reports the channel's own code; waits elsewhere end with
    // `operation_aborted`, which is what the runtime takes for cancellation.
    if (error) throw boost::system::system_error(boost::asio::error::operation_aborted);
    std::lock_guard lock(state->mutex);
    co_return *state->outcome;
}

void BuildHandle::set(BuildOutcome outcome) const {
    std::vector<std::shared_ptr<detail::WakeChannel>> waiters;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->outcome) return;
        state_->outcome = std::move(outcome);
        waiters.swap(state_->waiters);
    }
    for (const auto& channel : waiters) channel->try_send(boost::system::error_code{});
}

}  // namespace halvern::container::lazy
