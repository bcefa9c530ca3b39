#pragma once

#include <halvern/console/exit_code.hpp>
#include <halvern/container/inject.hpp>
#include <halvern/error/error.hpp>
#include <halvern/schedule/schedule.hpp>
#include <halvern/task/task.hpp>

#include <string_view>

namespace halvern::console {
class Console;
}

namespace halvern::schedule::commands::detail {

/// A command's `run` on the application's schedule, taken from the container (its error ends
/// the command). `command` and `console` must outlive the returned task.
template <class Command>
halvern::task::Task<Result<halvern::console::ExitCode>> run_with_schedule(const Command& command,
                                                                          halvern::console::Console& console,
                                                                          std::string_view requester) {
    auto schedule = co_await container::inject<Schedule>(requester);
    if (!schedule) co_return std::unexpected(std::move(schedule).error());
    auto running = command.run(std::move(*schedule), console);
    co_return co_await std::move(running);
}

}  // namespace halvern::schedule::commands::detail
