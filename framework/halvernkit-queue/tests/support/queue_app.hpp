#pragma once

#include <halvern/config/config.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/db/callbacks/current.hpp>
#include <halvern/db/callbacks/scope.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/sqlite/connection.hpp>
#include <halvern/queue/manager.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The least application the queue's tests need: a SQLite file with the journal's jobs tables
// (its statements pass a hook a test may set), the database manager, and the queue manager built
// from a queue section, in an application state of their own.
namespace halvern::queue::fakes {

/// 2026-12-17T06:00:00Z: where the tests freeze the application clock.
inline constexpr std::int64_t kNow = 1797487200;

/// A shared hook that every connection of the test file calls before each statement.
class StatementHook {
public:
    std::optional<db::sqlite::DriverError> operator()(std::string_view sql) const;
    void set(db::sqlite::StatementHook hook);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const db::sqlite::StatementHook> hook_;
};

/// SQLite's "database is locked" answer.
db::sqlite::DriverError busy();

struct QueueApp {
    explicit QueueApp(config::queue::Queue queue = {}, std::string environment = "local");

    testkit::TempDir dir{"halvern-queue"};
    std::filesystem::path file = dir.path() / "db.sqlite";
    std::shared_ptr<StatementHook> hook = std::make_shared<StatementHook>();
    std::shared_ptr<db::DatabaseManager> databases;
    std::shared_ptr<context::AppState> state;
    std::shared_ptr<QueueManager> manager;

    /// Runs `work` to its end in a context of this application.
    template <class T>
    T run(task::Task<T> work) const {
        return testkit::run(context::Context::make(state).scope(std::move(work)));
    }
    /// Runs `work` inside the open transaction scope `scope`.
    template <class T>
    T run_in(const std::shared_ptr<db::callbacks::Scope>& scope, task::Task<T> work) const {
        return run(db::callbacks::with_scope(scope, std::move(work)));
    }
    /// Commits `scope`: runs the work it holds, in order; the first failure is returned.
    Result<> commit(const std::shared_ptr<db::callbacks::Scope>& scope) const;
    /// Runs `sql` on the test file; the rows of the first column as texts.
    std::vector<std::string> sql(std::string query) const;
    /// The number of rows of `table`.
    std::int64_t count(const std::string& table) const;
    /// Freezes the application clock at `seconds` after the epoch.
    void freeze(std::int64_t seconds) const;
};

/// A new outermost transaction scope.
std::shared_ptr<db::callbacks::Scope> open_transaction();

}  // namespace halvern::queue::fakes
