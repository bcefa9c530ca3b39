/*
 * Helpers for container tests: an app state built from given bindings, and Gate, a one-shot signal
 * over a one-slot concurrent channel.
 */
#include "support/container/test_app.hpp"

#include <halvern/testkit/app.hpp>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace halvern::testkit {

std::shared_ptr<context::AppState> app_with(container::bindings::Bindings bindings) {
    // The App is a temporary, but the returned shared state outlives it.
    return App(AppParts{.bindings = std::move(bindings)}).state();
}

Gate::Gate(boost::asio::any_io_executor executor) : channel_(std::move(executor), 1) {}

task::Task<void> Gate::wait() {
    co_await channel_.async_receive(boost::asio::use_awaitable);
}

void Gate::open() {
    // try_send never blocks; if the slot already holds a signal, a further open is dropped.
    channel_.try_send(boost::system::error_code{});
}

task::Task<std::shared_ptr<Gate>> make_gate() {
    co_return std::make_shared<Gate>(co_await boost::asio::this_coro::executor);
}

}  // namespace halvern::testkit
