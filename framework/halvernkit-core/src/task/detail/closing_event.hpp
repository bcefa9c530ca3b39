#pragma once

#include <halvern/task/task.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace halvern::task::detail {

// A broadcast that happens once: a channel that never carries a message. Closing it wakes every
// pending receiver at once, and a receive on a closed channel completes at once. Thread-safe; each
// waiter resumes on its own executor, and a waiter can be cancelled.
using ClosingEvent = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

inline std::shared_ptr<ClosingEvent> make_closing_event() {
    return std::make_shared<ClosingEvent>(boost::asio::any_io_executor(boost::asio::system_executor()));
}

inline Task<void> wait_closed(std::shared_ptr<ClosingEvent> event) {
    (void)co_await event->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace halvern::task::detail
