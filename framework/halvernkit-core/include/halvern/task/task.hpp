#pragma once

#include <boost/asio/awaitable.hpp>

namespace halvern::task {

/// The framework's unit of asynchronous work: a coroutine on the runtime's executors. Its executor
/// is a type-erased `ContextExecutor`, so every resumption runs with the task's locals installed.
template <class T = void>
using Task = boost::asio::awaitable<T>;

}  // namespace halvern::task
