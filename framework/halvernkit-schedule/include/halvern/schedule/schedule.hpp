#pragma once

#include <halvern/registry.hpp>
#include <halvern/schedule/task.hpp>

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::config {
struct Config;
}
namespace halvern::console {
class Commands;
}
namespace halvern::container::services {
class Services;
}

namespace halvern::schedule {

/// The tasks the application's schedule definitions added, in order, and the cache store that
/// holds every overlap lock, one-server claim and the interrupt key (none: the default store).
/// Filled while the application is built, then read-only and shared through the container.
class Schedule {
public:
    /// A task running one of the application's console commands: the trimmed line is its name,
    /// its first word the command and the others its arguments. A line that doesn't split, or
    /// holds no word, is still added, with its problem recorded for the check.
    task::Task& command(std::string_view line);
    /// A task of any kind, with the defaults.
    task::Task& push(std::string name, task::TaskKind kind);
    task::Task& callback(std::string name, task::Callback callback);
    /// A job task: `name` is the job's registered name, `dispatch` sends one new job.
    task::Task& job(std::string_view name, task::JobDispatch dispatch);
    /// A job task for the registered job type called `name`; a name no type has, or a type
    /// without a default value, is recorded as the task's problem.
    task::Task& job_named(std::string_view name);
    task::Task& exec(std::filesystem::path program, std::vector<std::string> args = {});
    task::Task& shell(std::string line);

    void use_cache(std::string store) { use_cache_ = std::move(store); }
    [[nodiscard]] const std::optional<std::string>& cache_store_name() const noexcept { return use_cache_; }

    /// The tasks; references stay valid while tasks are added.
    [[nodiscard]] const std::deque<task::Task>& tasks() const noexcept { return tasks_; }

    /// The component check: the first task's problem as "scheduled task `{}`: {}", or the
    /// first service a valid task needs that the container lacks.
    [[nodiscard]] std::optional<std::string> check(const container::services::Services& services,
                                                   const console::Commands& commands) const;

private:
    std::deque<task::Task> tasks_;
    std::optional<std::string> use_cache_;
};

/// One declared schedule definition: its package, its type name and the function that fills
/// the schedule.
struct ScheduleDefinition {
    std::string_view package;
    std::string_view type_name;
    void (*define)(Schedule& schedule, const config::Config& config);
};

/// The start-up registry of schedule definitions (`HALVERN_SCHEDULE`).
HALVERN_DECLARE_REGISTRY(ScheduleDefinition, SCHEDULE_REGISTRY)

/// Runs the definitions of `package` on `schedule`, in the order of their type names.
void define_package(Schedule& schedule, std::string_view package, const config::Config& config);
/// The same over a list of definitions (tests).
void define_from(Schedule& schedule, std::string_view package, std::vector<ScheduleDefinition> definitions,
                 const config::Config& config);

}  // namespace halvern::schedule

/// Declares `function` (`void(Schedule&, const config::Config&)`) a schedule definition of the
/// application's package ("app"); its name is the definition's type name.
#define HALVERN_SCHEDULE(function)                                                                            \
    HALVERN_SUBMIT(::halvern::schedule::SCHEDULE_REGISTRY,                                                    \
                   (::halvern::schedule::ScheduleDefinition{"app", #function, &function}))
