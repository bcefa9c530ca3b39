#pragma once

#include <halvern/cache/repository.hpp>
#include <halvern/console/exit_code.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/error/error.hpp>
#include <halvern/json/value.hpp>
#include <halvern/task/task.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace halvern::console {
class Console;
}
namespace halvern::queue {
class QueueManager;
}

// Steering running workers through the default cache store: the restart token and the pause
// keys, written by `queue:restart`, `queue:pause` and `queue:continue` and read by every worker
// before each reservation.
namespace halvern::queue::commands::control {

inline constexpr std::string_view kRestartKey = "halvern:queue-restart";
inline constexpr std::string_view kAllPausedKey = "halvern:queues-paused";

/// What a pause or a continue applies to: every queue, or one queue of one connection.
struct AllQueues {};
struct OneQueue {
    std::string connection;
    std::string queue;
};
struct Target {
    std::variant<AllQueues, OneQueue> which;

    /// "halvern:queues-paused" or "halvern:queue-paused:{connection}:{queue}".
    [[nodiscard]] std::string key() const;
    /// "All queues" or "Queue `{connection}:{queue}`".
    [[nodiscard]] std::string display() const;
};

/// The pause key of one queue of one connection.
[[nodiscard]] std::string paused_key(std::string_view connection, std::string_view queue);

/// The default store's repository when it reaches other processes: a `discard` store fails, a
/// `memory` store gets a warning line.
[[nodiscard]] Result<cache::repository::Repository> shared_store(halvern::console::Console& console);

/// `all`, else "connection:queue" (an empty queue part: the connection's default queue) or a
/// queue of the default connection; "queue connection `{}` isn't defined" for an unknown one.
[[nodiscard]] Result<Target> resolve_target(const std::optional<std::string>& queue, bool all, const QueueManager& manager);

/// `queue:restart`: a new restart token, which every running worker notices at its next check.
struct Restart {
    static halvern::console::parser::Command definition();
    static std::expected<Restart, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches);
    task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;
};

/// `queue:pause QUEUE | --all`.
struct Pause {
    std::optional<std::string> queue;
    bool all = false;

    static halvern::console::parser::Command definition();
    static std::expected<Pause, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches);
    task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;
};

/// `queue:continue QUEUE | --all`.
struct Continue {
    std::optional<std::string> queue;
    bool all = false;

    static halvern::console::parser::Command definition();
    static std::expected<Continue, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches);
    task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;
};

/// A worker's reader of the signals, made once at its start; used by its loop alone.
class Signals {
public:
    struct RestartRequested {};
    using Answer = std::variant<RestartRequested, std::vector<std::string>>;

    /// Reads the restart token once (a read error is a warning and counts as no token).
    [[nodiscard]] static task::Task<Signals> make(std::string connection, std::vector<std::string> queues);

    /// Restart, or the queues that aren't paused, in order; writes a line for each queue whose
    /// pause changed since the last check. A read error is a warning and keeps the last states.
    [[nodiscard]] task::Task<Answer> check(halvern::console::Console& console);

    const std::vector<std::string>& keys() const noexcept { return keys_; }

private:
    std::vector<std::string> queues_;
    std::vector<std::string> keys_;
    std::vector<bool> paused_;
    std::optional<json::Value> restart_seen_;
};

}  // namespace halvern::queue::commands::control
