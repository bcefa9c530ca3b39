#pragma once

#include <halvern/console/exit_code.hpp>
#include <halvern/task/task.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <vector>

namespace halvern::console {

class Console;

/// How the application runs a command line of its own in process: called with the arguments
/// (without a program name) and a console that must outlive the returned task, it runs them as a
/// command line named "app" in a new context and yields the exit code (1, 130 or 141 for failures,
/// with any message on that console). The line is taken as given: a line that names no command
/// gets no default command inserted, so options alone end with the missing-command error (2).
/// Callable from any task, any number of times.
using Runner = std::function<task::Task<ExitCode>(std::vector<std::string>, Console&)>;

/// A context's write-once cell for the application's runner. The first fill wins; reading never
/// waits.
class RunnerCell {
public:
    /// Stores `runner` unless the cell holds one already; whether it was stored.
    bool fill(std::shared_ptr<const Runner> runner);
    [[nodiscard]] std::shared_ptr<const Runner> get() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Runner> runner_;
};

/// The current context's runner. Panics outside the application, and with "the application sets
/// how a command runs another before it runs one" when the context's cell is empty.
[[nodiscard]] std::shared_ptr<const Runner> runner(std::source_location location = std::source_location::current());

}  // namespace halvern::console
