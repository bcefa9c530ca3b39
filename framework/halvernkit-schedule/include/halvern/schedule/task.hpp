#pragma once

#include <halvern/clock/clock.hpp>
#include <halvern/console/runner.hpp>
#include <halvern/container/services/service_id.hpp>
#include <halvern/error/error.hpp>
#include <halvern/schedule/expression.hpp>
#include <halvern/schedule/outcome.hpp>
#include <halvern/task/task.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvern::config {
struct Config;
}
namespace halvern::console {
class Commands;
}
namespace halvern::cache::lock {
class CacheLock;
}
namespace halvern::cache::repository {
class Repository;
}

namespace halvern::schedule::task {

/// A callback task's action.
using Callback = std::function<halvern::task::Task<Result<>>()>;
/// A `when` or `skip` predicate.
using Predicate = std::function<halvern::task::Task<Result<bool>>()>;
/// A before hook.
using Hook = std::function<halvern::task::Task<Result<>>()>;
/// An after hook; it reads the run's outcome.
using AfterHook = std::function<halvern::task::Task<Result<>>(std::shared_ptr<const TaskOutcome>)>;
/// Dispatches one new job of a type, to the connection and queue given (none: the defaults).
using JobDispatch =
    std::function<halvern::task::Task<Result<>>(std::optional<std::string> connection, std::optional<std::string> queue)>;

/// What a task runs.
struct CallbackKind {
    std::shared_ptr<const Callback> callback;
};
struct JobKind {
    std::string name;
    JobDispatch dispatch;
};
/// One of the application's console commands.
struct CommandKind {
    std::string name;
};
/// An external program.
struct ExecKind {
    std::filesystem::path program;
};
/// A line for the system shell (`/bin/sh -c`).
struct ShellKind {
    std::string line;
};
using TaskKind = std::variant<CallbackKind, JobKind, CommandKind, ExecKind, ShellKind>;

/// "callback", "job", "command", "exec" or "shell".
[[nodiscard]] std::string_view kind_word(const TaskKind& kind) noexcept;

/// A time-of-day window in UTC, both ends included; past midnight when `start` is after `end`.
struct TimeWindow {
    std::chrono::minutes start;
    std::chrono::minutes end;
    /// True: the time must lie inside; false: outside.
    bool between = true;
};

enum class HookCondition { always, on_success, on_failure };

/// Where a process task's output goes; relative paths are taken from the application's base path.
struct OutputFile {
    std::filesystem::path path;
    bool append = false;
};

/// How long `without_overlapping()` holds the lock when given no duration.
inline constexpr std::chrono::seconds kDefaultOverlapLock = std::chrono::hours(24);

/// One scheduled task: what it runs, its five cron fields and its options. Setters return the
/// task, so a definition chains them; a problem found while it is defined is kept for the check.
class Task {
public:
    Task(std::string name, TaskKind kind) : kind_(std::move(kind)), name_(std::move(name)) {}

    // Frequencies: each writes some of the five fields.
    /// Replaces field `index` (0-4: minute, hour, day of month, month, day of week); a panic above 4.
    Task& set_field(std::size_t index, std::string text);
    Task& every_minute();
    /// Minute `minute` of every hour.
    Task& hourly_at(std::uint8_t minute);
    Task& hourly() { return hourly_at(0); }
    Task& daily_at(std::uint8_t hour, std::uint8_t minute = 0);
    Task& daily() { return daily_at(0, 0); }
    /// `weekday` 0-6, Sunday first.
    Task& weekly_on(std::uint8_t weekday, std::uint8_t hour = 0, std::uint8_t minute = 0);
    Task& monthly_on(std::uint8_t day, std::uint8_t hour = 0, std::uint8_t minute = 0);

    // Options.
    Task& args(std::vector<std::string> args);
    Task& environments(std::vector<std::string> names);
    Task& between(std::chrono::minutes start, std::chrono::minutes end);
    Task& unless_between(std::chrono::minutes start, std::chrono::minutes end);
    Task& when(Predicate predicate);
    Task& skip(Predicate predicate);
    Task& before(Hook hook);
    Task& after(AfterHook hook) { return after_when(HookCondition::always, std::move(hook)); }
    Task& on_success(AfterHook hook) { return after_when(HookCondition::on_success, std::move(hook)); }
    Task& on_failure(AfterHook hook) { return after_when(HookCondition::on_failure, std::move(hook)); }
    Task& after_when(HookCondition condition, AfterHook hook);
    /// A container service its callbacks take, checked when the application is built.
    template <class T>
    Task& needs() {
        needs_.push_back(container::services::service_key<T>());
        return *this;
    }
    /// The name that is part of its identity; coordinated callbacks need one.
    Task& name(std::string name);
    Task& on_queue(std::string queue);
    Task& on_connection(std::string connection);
    Task& send_output_to(std::filesystem::path path);
    Task& append_output_to(std::filesystem::path path);
    /// Never two runs at once, across every scheduler sharing the cache store; the lock lapses
    /// after `duration`.
    Task& without_overlapping(std::chrono::seconds duration = kDefaultOverlapLock);
    /// One runner a minute, across every scheduler sharing the cache store.
    Task& on_one_runner();
    /// Runs again every `seconds` within each due minute; 0 is recorded as a definition error.
    Task& repeat_every(std::uint8_t seconds);
    /// While it runs, `schedule:run` starts nothing else.
    Task& run_alone();
    /// Records a definition problem (the first one stays).
    Task& fail_definition(std::string problem);

    [[nodiscard]] const TaskKind& kind() const noexcept { return kind_; }
    [[nodiscard]] const std::string& display_name() const noexcept { return name_; }
    [[nodiscard]] const std::array<std::string, 5>& expression() const noexcept { return expression_; }
    [[nodiscard]] const std::vector<std::string>& arguments() const noexcept { return args_; }
    [[nodiscard]] const std::vector<std::string>& environment_names() const noexcept { return environments_; }
    [[nodiscard]] const std::vector<TimeWindow>& windows() const noexcept { return windows_; }
    [[nodiscard]] const std::vector<container::services::ServiceKey>& needed() const noexcept { return needs_; }
    [[nodiscard]] const std::optional<std::string>& explicit_name() const noexcept { return explicit_name_; }
    [[nodiscard]] const std::optional<std::string>& definition_error() const noexcept { return definition_error_; }
    [[nodiscard]] const std::optional<std::string>& queue() const noexcept { return on_queue_; }
    [[nodiscard]] const std::optional<std::string>& connection() const noexcept { return on_connection_; }
    [[nodiscard]] const std::optional<OutputFile>& output() const noexcept { return output_; }
    [[nodiscard]] const std::optional<std::chrono::seconds>& overlap_duration() const noexcept { return overlap_lock_; }
    [[nodiscard]] const std::optional<std::uint8_t>& repeat_seconds() const noexcept { return repeat_seconds_; }
    [[nodiscard]] bool is_run_alone() const noexcept { return run_alone_; }
    [[nodiscard]] bool is_on_one_server() const noexcept { return on_one_server_; }
    [[nodiscard]] bool is_coordinated() const noexcept { return on_one_server_ || overlap_lock_.has_value(); }

    /// The five fields joined by single spaces.
    [[nodiscard]] std::string expression_text() const;
    /// "framework/schedule-" and the SHA-256 of the expression, repetition, explicit name, kind
    /// and arguments, in lower-case hexadecimal: the key of its locks.
    [[nodiscard]] std::string identity() const;
    /// The task's first problem, or none (`commands`: the registered console commands).
    [[nodiscard]] std::optional<std::string> validate(const console::Commands& commands) const;

    /// The parsed expression of a validated task; a panic otherwise.
    [[nodiscard]] expression::CronSchedule cron() const;
    /// Due in the minute of `at`, in the configured environment.
    [[nodiscard]] bool is_due(clock::Instant at, const config::Config& config) const;
    /// The windows at `at`, then the `when` and `skip` predicates, in order.
    [[nodiscard]] halvern::task::Task<Result<bool>> filters_pass(clock::Instant at) const;
    /// The next due instant after `at` (the next repetition slot within a due minute), or none.
    [[nodiscard]] std::optional<clock::Instant> next_due(clock::Instant at) const;

    [[nodiscard]] TaskSummary summary() const;
    /// "app {}" and the arguments for a command, the program or the shell line; none for
    /// callbacks and jobs. Each argument is single-quoted.
    [[nodiscard]] std::optional<std::string> command_line() const;

    /// Runs the hooks and the action once and never fails: every failure is in the outcome and
    /// reported. A command runs in this process through `runner` when `in_process`.
    [[nodiscard]] halvern::task::Task<TaskOutcome> run(std::shared_ptr<const console::Runner> runner,
                                                       bool in_process) const;
    /// The before hooks and the action: the exit code (none for a signal) or the error.
    [[nodiscard]] halvern::task::Task<Result<std::optional<int>>> perform(std::shared_ptr<const console::Runner> runner,
                                                                          bool in_process) const;

    /// Its overlap lock in the schedule's store (`store`: its `use_cache`), or none without one.
    [[nodiscard]] Result<std::optional<cache::lock::CacheLock>> overlap_lock(const std::optional<std::string>& store) const;
    /// Claims the minute of `at` for this runner for an hour: true when this runner got it.
    [[nodiscard]] halvern::task::Task<Result<bool>> claim_one_server_run(clock::Instant at,
                                                                         std::optional<std::string> store) const;

private:
    halvern::task::Task<Result<std::optional<int>>> run_child() const;
    halvern::task::Task<Result<std::optional<int>>> run_in_process(std::shared_ptr<const console::Runner> runner) const;

    TaskKind kind_;
    std::string name_;
    std::array<std::string, 5> expression_{"*", "*", "*", "*", "*"};
    std::vector<std::string> args_;
    std::vector<std::string> environments_;
    std::vector<TimeWindow> windows_;
    std::vector<Predicate> when_;
    std::vector<Predicate> skip_;
    std::vector<Hook> before_;
    std::vector<std::pair<HookCondition, AfterHook>> after_;
    std::vector<container::services::ServiceKey> needs_;
    std::optional<std::string> explicit_name_;
    std::optional<std::string> definition_error_;
    std::optional<std::string> on_queue_;
    std::optional<std::string> on_connection_;
    std::optional<OutputFile> output_;
    std::optional<std::chrono::seconds> overlap_lock_;
    std::optional<std::uint8_t> repeat_seconds_;
    bool run_alone_ = false;
    bool on_one_server_ = false;
};

/// The schedule's cache store: `store`, or the default store when none is named.
[[nodiscard]] Result<cache::repository::Repository> cache_store(const std::optional<std::string>& store);

}  // namespace halvern::schedule::task
