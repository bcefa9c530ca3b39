#pragma once

#include <halvern/console/exit_code.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <expected>
#include <memory>

namespace halvern::console {
class Commands;
class Console;
}  // namespace halvern::console
namespace halvern::console::parser {
class Matches;
class ParseError;
}  // namespace halvern::console::parser

// The scheduler's console commands.
namespace halvern::schedule {
class Schedule;
}

namespace halvern::schedule::commands {

/// `schedule:run`: runs the tasks due this minute, repeats sub-minute tasks until the minute
/// ends, and prints a line per finished or failed run.
struct Run {
    bool silent_when_idle = false;

    static halvern::console::parser::Command definition();
    static std::expected<Run, halvern::console::parser::ParseError> from_matches(const halvern::console::parser::Matches& matches);
    halvern::task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;
    halvern::task::Task<Result<halvern::console::ExitCode>> run(std::shared_ptr<const Schedule> schedule,
                                                      halvern::console::Console& console) const;
};

/// `schedule:list [--json]`: the tasks with their next run.
struct List {
    bool json = false;

    static halvern::console::parser::Command definition();
    static std::expected<List, halvern::console::parser::ParseError> from_matches(const halvern::console::parser::Matches& matches);
    halvern::task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;
    halvern::task::Task<Result<halvern::console::ExitCode>> run(std::shared_ptr<const Schedule> schedule,
                                                      halvern::console::Console& console) const;
};

/// `schedule:work`: starts `schedule:run` as a child at every minute boundary until Ctrl+C.
struct Work {
    static constexpr bool long_running = true;

    static halvern::console::parser::Command definition();
    static std::expected<Work, halvern::console::parser::ParseError> from_matches(const halvern::console::parser::Matches& matches);
    /// Runs until SIGINT or SIGTERM (`console::signals::armed_shutdown_signal`).
    halvern::task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;
    /// Runs until `shutdown` completes, then waits for the running children.
    halvern::task::Task<Result<halvern::console::ExitCode>> run(halvern::console::Console& console, halvern::task::Task<void> shutdown) const;
};

/// `schedule:clear-cache`: frees the overlap locks held now, whoever holds them.
struct ClearCache {
    static halvern::console::parser::Command definition();
    static std::expected<ClearCache, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches);
    halvern::task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;
    halvern::task::Task<Result<halvern::console::ExitCode>> run(std::shared_ptr<const Schedule> schedule,
                                                      halvern::console::Console& console) const;
};

/// `schedule:interrupt`: tells running `schedule:run`s to start no further repetitions.
struct Interrupt {
    static halvern::console::parser::Command definition();
    static std::expected<Interrupt, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches);
    halvern::task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;
    halvern::task::Task<Result<halvern::console::ExitCode>> run(std::shared_ptr<const Schedule> schedule,
                                                      halvern::console::Console& console) const;
};

/// Registers `schedule:run`, `schedule:list`, `schedule:work`, `schedule:clear-cache` and
/// `schedule:interrupt`, in that order.
void register_commands(halvern::console::Commands& commands);

/// The interrupt key in the schedule's cache store.
inline constexpr std::string_view kInterruptKey = "halvern:schedule-interrupt";

}  // namespace halvern::schedule::commands
