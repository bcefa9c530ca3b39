/*
 * Suspends the calling task on a steady timer bound to its own executor, either for a duration or
 * until a deadline. The timer lives in the coroutine's frame for the whole wait.
 */
#include <halvern/task/sleep.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace halvern::task {

namespace asio = boost::asio;

Task<void> sleep_for(std::chrono::nanoseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

Task<void> sleep_until(std::chrono::steady_clock::time_point deadline) {
    // A deadline already past completes the wait at once.
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace halvern::task
