/*
 * Builds the workflow store configuration. Each `add_store` overload wraps one store kind in the
 * `WorkflowStore` variant and stores it under a name, returning the `Workflow` so calls can be
 * chained. `driver_name` turns a stored variant back into its driver label. `from_env` reads the
 * default store name and the database connection from the environment, and registers a store named
 * "database".
 */
#include <halvern/config/workflow.hpp>

namespace halvern::config::workflow {

Workflow& Workflow::add_store(std::string name, WorkflowDatabaseStore store) {
    // `insert_or_assign` means a second store added under the same name replaces the first one.
    stores.insert_or_assign(std::move(name), WorkflowStore(std::move(store)));
    return *this;
}

Workflow& Workflow::add_store(std::string name, WorkflowMemoryStore store) {
    stores.insert_or_assign(std::move(name), WorkflowStore(store));
    return *this;
}

Workflow& Workflow::add_store(std::string name, WorkflowCustomStore store) {
    stores.insert_or_assign(std::move(name), WorkflowStore(std::move(store)));
    return *this;
}

std::string_view driver_name(const WorkflowStore& store) noexcept {
    if (std::holds_alternative<WorkflowDatabaseStore>(store)) return "database";
    if (std::holds_alternative<WorkflowMemoryStore>(store)) return "memory";
    // Any store that is neither the database kind nor the memory kind is the custom kind. Its
    // driver string is returned as a view, so the result is only valid while the store lives.
    return std::get<WorkflowCustomStore>(store).driver;
}

Workflow Workflow::from_env(env::Reading& env) {
    Workflow workflow;
    // `default_` is set only when `WORKFLOW_STORE` has a value; otherwise it keeps its
    // default-constructed value.
    if (auto store = env::read_text(env, "WORKFLOW_STORE")) workflow.default_ = std::move(*store);
    WorkflowDatabaseStore database;
    database.connection = env::read_text(env, "DB_WORKFLOW_CONNECTION");
    workflow.add_store("database", std::move(database));
    return workflow;
}

}  // namespace halvern::config::workflow
