#pragma once

#include <halvern/db/manager.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <optional>
#include <string>

namespace halvern::console {
class Console;
}

namespace halvern::db::commands {

/// The guard of the commands that change a database: true to go on. Without `force` in
/// production it warns and asks; declining prints "Command cancelled." and gives false. A prompt
/// failure is the error.
task::Task<Result<bool>> confirm_in_production(bool force, halvern::console::Console& console);

/// Runs `work` with `name`, when given, as `manager`'s default connection for the task.
template <class T>
task::Task<T> using_connection(const std::optional<std::string>& name, const DatabaseManager& manager,
                               task::Task<T> work) {
    if (!name) return work;
    return with_connection(manager, *name, std::move(work));
}

/// The connection `name` (--database), else the default one.
[[nodiscard]] Result<AnyConnection> connection(const DatabaseManager& manager, const std::optional<std::string>& name);

}  // namespace halvern::db::commands
