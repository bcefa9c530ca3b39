#pragma once

#include <halvern/config/env.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace halvern::config::workflow {

/// A workflow store kept in database tables.
struct WorkflowDatabaseStore {
    std::string runs_table = "workflow_runs";
    std::string steps_table = "workflow_steps";
    std::string waits_table = "workflow_waits";
    std::string resumes_table = "workflow_resumes";
    std::string attributes_table = "workflow_attributes";
    std::optional<std::string> connection;  ///< none: the default database connection
    bool operator==(const WorkflowDatabaseStore&) const = default;
};

/// A workflow store kept in memory (no settings).
struct WorkflowMemoryStore {
    bool operator==(const WorkflowMemoryStore&) const = default;
};

/// A workflow store served by a driver the application registers under `driver`.
struct WorkflowCustomStore {
    std::string driver;
    bool operator==(const WorkflowCustomStore&) const = default;
};

using WorkflowStore = std::variant<WorkflowDatabaseStore, WorkflowMemoryStore, WorkflowCustomStore>;

/// "database", "memory", or a custom store's driver name.
[[nodiscard]] std::string_view driver_name(const WorkflowStore& store) noexcept;

/// The default workflow store and every named store. Default-constructed: "database" by default,
/// with the stores "database" (default tables, default connection) and "memory".
struct Workflow {
    std::string default_ = "database";
    std::map<std::string, WorkflowStore> stores{{"database", WorkflowDatabaseStore{}},
                                                {"memory", WorkflowMemoryStore{}}};

    /// `WORKFLOW_STORE` names the default (unchecked); `DB_WORKFLOW_CONNECTION` is the database
    /// store's connection. Records no problems.
    [[nodiscard]] static Workflow from_env(env::Reading& env);

    /// Puts a named store, replacing one of the same name.
    Workflow& add_store(std::string name, WorkflowDatabaseStore store);
    Workflow& add_store(std::string name, WorkflowMemoryStore store);
    Workflow& add_store(std::string name, WorkflowCustomStore store);

    bool operator==(const Workflow&) const = default;
};

}  // namespace halvern::config::workflow
