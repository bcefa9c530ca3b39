#pragma once

#include <halvern/clock/clock.hpp>
#include <halvern/console/runner.hpp>
#include <halvern/context/context.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace halvern::schedule {
class Schedule;
}

namespace halvern::schedule::commands::detail {

/// What one started run hands back to `schedule:run`'s loop.
struct Report {
    enum class Kind { finished, failed, skipped, errored };
    Kind kind = Kind::skipped;
    std::string name{};
    std::optional<std::string> error_text{};
    std::optional<std::chrono::nanoseconds> duration{};
    /// For `errored`: what ended the run.
    std::optional<error::Error> error{};
    /// The admission or the run failed, or a listener of its events did.
    bool failure = false;
};

/// Everything one run of a due task is given.
struct DueRun {
    std::shared_ptr<const Schedule> schedule;
    std::size_t position = 0;
    clock::Instant now;
    std::shared_ptr<const console::Runner> runner;
    context::Context command_context;
    bool in_process = false;
};

/// Admits and runs the task in a fresh context of the command's application: filters, overlap
/// lock, one-server claim, the events, the run, the lock's release. Never throws.
[[nodiscard]] halvern::task::Task<Report> run_due(DueRun run);

}  // namespace halvern::schedule::commands::detail
