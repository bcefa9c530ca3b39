#pragma once

#include <halvern/error/error.hpp>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvern::schedule::task {

/// What the listings and the events say of a task: its name, its target (the command name, the
/// shell line or the program; none for callbacks and jobs), its arguments and its expression.
struct TaskSummary {
    std::string name;
    std::optional<std::string> target;
    std::vector<std::string> args;
    std::string expression;
};

/// The result of one run. It succeeded when it has no error and exit code 0.
struct TaskOutcome {
    TaskSummary summary;
    std::optional<std::filesystem::path> output_path{};
    /// None when the action failed, or a process ended through a signal.
    std::optional<int> exit_code{};
    /// From the run's start to the action's end, on the monotonic clock.
    std::chrono::nanoseconds duration{0};
    std::shared_ptr<const error::Error> error{};

    [[nodiscard]] bool succeeded() const noexcept { return !error && exit_code == 0; }
};

/// The error of a run whose exit status isn't code 0: "the process exited with status {}", or
/// "the process exited with a signal" without a code.
struct ProcessExited {
    std::optional<int> code;
};
/// Its debug form: "ProcessExited(Some(3))", "ProcessExited(None)".
void format_debug(std::string& out, const ProcessExited& exited);

}  // namespace halvern::schedule::task

template <>
struct fmt::formatter<halvern::schedule::task::ProcessExited> : fmt::formatter<std::string_view> {
    auto format(const halvern::schedule::task::ProcessExited& exited, fmt::format_context& ctx) const
        -> decltype(ctx.out()) {
        if (exited.code) return fmt::format_to(ctx.out(), "the process exited with status {}", *exited.code);
        return fmt::format_to(ctx.out(), "the process exited with a signal");
    }
};
