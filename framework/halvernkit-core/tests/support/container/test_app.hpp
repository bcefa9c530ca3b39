#pragma once

#include <halvern/container/bindings.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/task/task.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <memory>

namespace halvern::testkit {

/// The state of a `testkit::App` whose container holds `bindings`' registrations.
std::shared_ptr<context::AppState> app_with(container::bindings::Bindings bindings);

/// A one-shot signal between tasks on any threads: `wait` ends once `open` has been called.
class Gate {
public:
    explicit Gate(boost::asio::any_io_executor executor);
    task::Task<void> wait();
    void open();

private:
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

/// A gate on the calling coroutine's executor.
task::Task<std::shared_ptr<Gate>> make_gate();

}  // namespace halvern::testkit
