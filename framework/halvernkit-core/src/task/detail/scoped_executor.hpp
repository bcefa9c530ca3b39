#pragma once

#include <halvern/task/locals.hpp>

#include <boost/asio/any_io_executor.hpp>

namespace halvern::task::detail {

/// `current` with `locals` installed around every handler it runs: on a worker, the worker's
/// executor with those locals; elsewhere, `current` wrapped, keeping its thread and installing
/// `locals` inside whatever it installs. What a scope's task is spawned on.
boost::asio::any_io_executor scoped_executor(const boost::asio::any_io_executor& current, LocalsPtr locals);

}  // namespace halvern::task::detail
