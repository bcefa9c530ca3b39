#pragma once

#include <halvern/config/config.hpp>
#include <halvern/db/callbacks/current.hpp>
#include <halvern/db/callbacks/scope.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/queue/manager.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/testkit/temp_database.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The application the queue's tests run in: a test application with a SQLite file holding the
// journal's jobs tables (its statements pass the faults a test sets), the database manager, and
// the queue manager built from a queue section.
namespace halvern::queue::fakes {

/// 2026-12-17T06:00:00Z: where the tests freeze the application clock.
inline constexpr std::int64_t kNow = 1797487200;

struct QueueApp {
    /// `adjust` changes the rest of the configuration (the broadcasting connections, say).
    explicit QueueApp(config::queue::Queue queue = {}, std::string environment = "local",
                      const std::function<void(config::Config&)>& adjust = {});

    testkit::TempDir dir{"halvern-queue"};
    std::filesystem::path file = dir.path() / "db.sqlite";
    std::shared_ptr<testkit::StatementFaults> faults = std::make_shared<testkit::StatementFaults>();
    std::shared_ptr<db::DatabaseManager> databases;
    testkit::App app;
    std::shared_ptr<QueueManager> manager;

    /// Runs `work` to its end in a context of this application.
    template <class T>
    T run(task::Task<T> work) const {
        return app.run(std::move(work));
    }
    /// Runs `work` inside the open transaction scope `scope`.
    template <class T>
    T run_in(const std::shared_ptr<db::callbacks::Scope>& scope, task::Task<T> work) const {
        return run(db::callbacks::with_scope(scope, std::move(work)));
    }
    /// Commits `scope`: runs the work it holds, in order; the first failure is returned.
    Result<> commit(const std::shared_ptr<db::callbacks::Scope>& scope) const;
    /// Runs `hook` before each statement of the database manager's connections until the scope goes.
    [[nodiscard]] testkit::StatementFaults::Scope fail_statements(db::sqlite::StatementHook hook) const {
        return testkit::StatementFaults::set(faults, std::move(hook));
    }
    /// Runs `query` on the test file beside the framework; the first column of its rows as texts.
    std::vector<std::string> sql(std::string query) const;
    /// The number of rows of `table`.
    std::int64_t count(const std::string& table) const;
    /// Freezes the application clock at `seconds` after the epoch.
    void freeze(std::int64_t seconds) { app.freeze_at(clock::Instant(std::chrono::seconds(seconds))); }
};

/// A new outermost transaction scope.
std::shared_ptr<db::callbacks::Scope> open_transaction();

}  // namespace halvern::queue::fakes
