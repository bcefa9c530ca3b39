#pragma once

#include <halvern/clock/clock.hpp>
#include <halvern/console/exit_code.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/db/builder.hpp>
#include <halvern/error/error.hpp>
#include <halvern/queue/database.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvern::console {
class Console;
class Commands;
}  // namespace halvern::console
namespace halvern::queue {
class QueueManager;
}

namespace halvern::queue::commands {

/// The application clock's now less `hours` hours, or the earliest representable instant.
[[nodiscard]] clock::Instant hours_ago(std::uint32_t hours) noexcept;

}  // namespace halvern::queue::commands

// Listing, retrying and deleting the failed jobs of the failed-jobs table.
namespace halvern::queue::commands::failed {

/// `queue:failed`.
struct ListFailed {
    static halvern::console::parser::Command definition();
    static std::expected<ListFailed, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches);
    task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;
    task::Task<Result<halvern::console::ExitCode>> run(std::shared_ptr<QueueManager> manager,
                                                      halvern::console::Console& console) const;
};

/// `queue:retry IDS...` (or `all`): each found job goes back on its queue, once per ID given.
struct Retry {
    std::vector<std::string> ids;

    static halvern::console::parser::Command definition();
    static std::expected<Retry, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches);
    task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;
    task::Task<Result<halvern::console::ExitCode>> run(std::shared_ptr<QueueManager> manager,
                                                      halvern::console::Console& console) const;
};

/// `queue:forget ID`.
struct Forget {
    std::string id;

    static halvern::console::parser::Command definition();
    static std::expected<Forget, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches);
    task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;
    task::Task<Result<halvern::console::ExitCode>> run(std::shared_ptr<QueueManager> manager,
                                                      halvern::console::Console& console) const;
};

/// `queue:flush [--hours HOURS]`.
struct Flush {
    std::optional<std::uint32_t> hours;

    static halvern::console::parser::Command definition();
    static std::expected<Flush, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches);
    task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;
    task::Task<Result<halvern::console::ExitCode>> run(std::shared_ptr<QueueManager> manager,
                                                      halvern::console::Console& console) const;
};

/// "failed jobs aren't kept; `config.queue.failed` is `FailedJobs::Discard`".
[[nodiscard]] error::Error not_kept();

/// Puts `record`'s job back on the queue of its row, with a new `dispatched_at` and no
/// deduplication ID, then deletes its row.
[[nodiscard]] task::Task<Result<>> retry_job(std::shared_ptr<QueueManager> manager, db::builder::Builder table,
                                             database::FailedJob record);

/// The Job cell of a failed job's payload: its "display_name", else its "job", without "app::".
[[nodiscard]] std::string job_name(std::string_view payload);

/// `failed_at` in UTC as "%Y-%m-%d %H:%M:%S".
[[nodiscard]] std::string format_failed_at(const database::FailedJob& record);

/// Registers `queue:failed`, `queue:retry`, `queue:forget` and `queue:flush`, in that order.
void register_commands(halvern::console::Commands& commands);

}  // namespace halvern::queue::commands::failed
