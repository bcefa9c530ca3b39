/*
 * Collects scheduled tasks in the order they are defined, with one builder per kind: command lines
 * split into words, callbacks, queued jobs (given a dispatch or looked up by name), external
 * programs and shell lines. A builder that meets a bad definition still pushes the task, marked
 * with fail_definition, so the problem surfaces when check validates each task and asks the
 * services for what the task needs. define_from keeps the registered definitions of one package
 * and runs them sorted by type name.
 */
#include <halvern/schedule/schedule.hpp>

#include <halvern/container/services.hpp>
#include <halvern/queue/job.hpp>
#include <halvern/schedule/words.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace halvern::schedule {
namespace {

std::string_view trimmed(std::string_view text) {
    // The same six characters that isspace accepts in the C locale.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

task::Task& Schedule::command(std::string_view line) {
    // The trimmed line is also the task's name, so "  cache:prune --days 3 " is named "cache:prune
    // --days 3".
    std::string name(trimmed(line));
    auto words = split_words(name);
    // No words means an unmatched quote or escape; the task is still pushed with an empty command
    // so that check reports it.
    if (!words) {
        return push(name, task::CommandKind{}).fail_definition("the command line has an unmatched quote or escape");
    }
    if (words->empty()) return push(name, task::CommandKind{}).fail_definition("the command line is empty");
    // The first word is the command and the rest become args: "cache:prune --days 3" gives
    // cache:prune with args "--days" and "3".
    std::string command = std::move(words->front());
    words->erase(words->begin());
    return push(std::move(name), task::CommandKind{std::move(command)}).args(std::move(*words));
}

task::Task& Schedule::push(std::string name, task::TaskKind kind) { return tasks_.emplace_back(std::move(name), std::move(kind)); }

task::Task& Schedule::callback(std::string name, task::Callback callback) {
    // The callback sits behind a shared_ptr to const, so copies of the task share one callable.
    return push(std::move(name), task::CallbackKind{std::make_shared<const task::Callback>(std::move(callback))});
}

task::Task& Schedule::job(std::string_view name, task::JobDispatch dispatch) {
    return push(std::string(name), task::JobKind{std::string(name), std::move(dispatch)});
}

task::Task& Schedule::job_named(std::string_view name) {
    auto registration = queue::job::find_registered(name);
    // A failed lookup still creates a task under the given name, with an empty dispatch and the
    // lookup error recorded as its definition problem.
    if (!registration) return job(name, {}).fail_definition(fmt::format("{}", registration.error()));
    if ((*registration)->dispatch == nullptr) {
        return job(name, {}).fail_definition(
            fmt::format("the job `{}` has no default value, so a schedule can't dispatch it", name));
    }
    // Uses the registration's own name and dispatch rather than the name that was passed in.
    return job((*registration)->name, (*registration)->dispatch);
}

task::Task& Schedule::exec(std::filesystem::path program, std::vector<std::string> args) {
    std::string name = program.string();
    return push(std::move(name), task::ExecKind{std::move(program)}).args(std::move(args));
}

task::Task& Schedule::shell(std::string line) {
    std::string name = line;
    return push(std::move(name), task::ShellKind{std::move(line)});
}

std::optional<std::string> Schedule::check(const container::services::Services& services,
                                           const console::Commands& commands) const {
    for (const task::Task& task : tasks_) {
        // Stops at the first problem; for each task, validation problems are reported before
        // missing services.
        if (auto problem = task.validate(commands)) {
            return fmt::format("scheduled task `{}`: {}", task.display_name(), *problem);
        }
        if (auto missing = services.check_needs(task.needed(), fmt::format("the scheduled task `{}`", task.display_name()))) {
            return missing;
        }
    }
    return std::nullopt;
}

void define_package(Schedule& schedule, std::string_view package, const config::Config& config) {
    define_from(schedule, package, SCHEDULE_REGISTRY().items(), config);
}

void define_from(Schedule& schedule, std::string_view package, std::vector<ScheduleDefinition> definitions,
                 const config::Config& config) {
    // definitions is taken by value, so filtering and sorting leave the caller's list alone.
    std::erase_if(definitions, [&](const ScheduleDefinition& item) { return item.package != package; });
    // Sorting by type name makes the order of definitions independent of the order they were
    // registered in.
    std::sort(definitions.begin(), definitions.end(),
              [](const ScheduleDefinition& a, const ScheduleDefinition& b) { return a.type_name < b.type_name; });
    for (const ScheduleDefinition& item : definitions) item.define(schedule, config);
}

}  // namespace halvern::schedule
