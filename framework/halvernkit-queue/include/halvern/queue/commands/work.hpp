#pragma once

#include <halvern/console/exit_code.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/error/error.hpp>
#include <halvern/queue/worker.hpp>
#include <halvern/task/task.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvern::console {
class Console;
}
namespace halvern::queue {
class QueueManager;
}

// `queue:work`: the long-running command that reserves a connection's jobs in queue order and
// runs each in a task of its own, at most `concurrency` at once.
namespace halvern::queue::commands {

struct Work {
    std::optional<std::string> connection;
    std::vector<std::string> queue;
    std::uint16_t concurrency = 1;
    std::uint64_t sleep = 3;
    std::optional<std::uint64_t> max_jobs;
    std::optional<std::uint64_t> max_time;
    bool stop_when_empty = false;

    static constexpr bool long_running = true;

    static halvern::console::parser::Command definition();
    static std::expected<Work, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches);
    /// Takes the queue manager from the container, then `run`s.
    task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;
    /// Works until Ctrl+C (or SIGTERM), a stop option or the restart signal, then waits for the
    /// running jobs. Fails only before the loop starts, or with `--stop-when-empty` when a
    /// reservation fails.
    task::Task<Result<halvern::console::ExitCode>> run(std::shared_ptr<QueueManager> manager,
                                                      halvern::console::Console& console) const;
};

/// The back-off after one more failed reservation: twice `previous`, at most 60 seconds.
[[nodiscard]] std::chrono::nanoseconds next_backoff(std::chrono::nanoseconds previous) noexcept;

/// Writes a job's line: none when quiet; "{name}  {time}" for a success, else
/// "{name} {outcome}  {time}", then its error on a line of its own.
void print_processed(halvern::console::Console& console, const worker::Processed& processed);

/// Writes what a job task's end says: its line, or "a job couldn't be settled: {}" (reported).
void report_end(halvern::console::Console& console, const Result<worker::Processed>& end);

}  // namespace halvern::queue::commands
