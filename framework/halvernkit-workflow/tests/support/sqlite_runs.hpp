#pragma once

#include <halvern/db/manager.hpp>
#include <halvern/testkit/temp_database.hpp>
#include <halvern/testkit/temp_dir.hpp>
#include <halvern/workflow/store/database.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// A SQLite file for the database workflow store's tests, whose statements pass the hook a test
// sets, and a way to read and write it beside the framework (raw sqlite3, as another process would).
namespace halvern::workflow::testing {

struct SqliteRuns {
    explicit SqliteRuns(std::uint8_t time_precision = 6);

    /// A store over the default tables (or `settings`') on connection "main".
    [[nodiscard]] std::shared_ptr<store::database::DatabaseStore> store(
        config::workflow::WorkflowDatabaseStore settings = {}) const;
    /// Runs `hook` before each statement of the manager's connections until the scope goes.
    [[nodiscard]] testkit::StatementFaults::Scope hook(db::sqlite::StatementHook hook) const {
        return testkit::StatementFaults::set(faults, std::move(hook));
    }
    /// Runs the statements of `query` on the file; each row's columns joined by "|", NULL as "NULL".
    std::vector<std::string> sql(const std::string& query) const;

    testkit::TempDir dir{"halvern-workflow"};
    std::filesystem::path file = dir.path() / "db.sqlite";
    std::shared_ptr<testkit::StatementFaults> faults = std::make_shared<testkit::StatementFaults>();
    std::shared_ptr<db::DatabaseManager> databases;
};

}  // namespace halvern::workflow::testing
