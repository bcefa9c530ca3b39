#pragma once

#include <halvern/db/manager.hpp>
#include <halvern/feature/store/flag_store.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/testkit/temp_database.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The application the feature tests run in: a test application over a SQLite file (whose
// statements pass the faults a test sets) with the database manager, and the stores over it.
namespace halvern::feature::fakes {

struct FeatureApp {
    /// With `table` made by `create_table` unless `make_table` is false.
    explicit FeatureApp(bool make_table = true, std::string table = "features");

    testkit::TempDir dir{"halvern-feature"};
    std::filesystem::path file = dir.path() / "db.sqlite";
    std::shared_ptr<testkit::StatementFaults> faults = std::make_shared<testkit::StatementFaults>();
    std::shared_ptr<db::DatabaseManager> databases;
    testkit::App app;
    std::string table;

    template <class T>
    T run(task::Task<T> work) const {
        return app.run(std::move(work));
    }
    /// A database store over the table on connection "main".
    [[nodiscard]] std::unique_ptr<store::FlagStore> database_store() const;
    /// Runs `hook` before each statement of the manager's connections until the scope goes.
    [[nodiscard]] testkit::StatementFaults::Scope fail_statements(db::sqlite::StatementHook hook) const {
        return testkit::StatementFaults::set(faults, std::move(hook));
    }
    /// Runs `query` on the file beside the framework (raw sqlite3); each row's columns joined by "|".
    std::vector<std::string> sql(const std::string& query) const;
};

}  // namespace halvern::feature::fakes
