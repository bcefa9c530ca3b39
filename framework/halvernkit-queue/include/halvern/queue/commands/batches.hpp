#pragma once

#include <halvern/console/exit_code.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/error/error.hpp>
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

// Retrying the failed members of stored batches, and deleting old batches.
namespace halvern::queue::commands::batches {

/// `queue:retry-batch IDS...`: each batch's failed members go back on their queues.
struct RetryBatch {
    std::vector<std::string> ids;

    static halvern::console::parser::Command definition();
    static std::expected<RetryBatch, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches);
    task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;
    task::Task<Result<halvern::console::ExitCode>> run(std::shared_ptr<QueueManager> manager,
                                                      halvern::console::Console& console) const;
};

/// `queue:prune-batches [--hours HOURS] [--unfinished HOURS] [--cancelled HOURS]`.
struct PruneBatches {
    std::uint32_t hours = 24;
    std::optional<std::uint32_t> unfinished;
    std::optional<std::uint32_t> cancelled;

    static halvern::console::parser::Command definition();
    static std::expected<PruneBatches, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches);
    task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;
    task::Task<Result<halvern::console::ExitCode>> run(std::shared_ptr<QueueManager> manager,
                                                      halvern::console::Console& console) const;
};

/// Registers `queue:retry-batch` and `queue:prune-batches`, in that order.
void register_commands(halvern::console::Commands& commands);

}  // namespace halvern::queue::commands::batches
