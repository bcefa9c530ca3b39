#pragma once

#include <halvern/config/database.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/sqlite/connection.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace halvern::testkit {

/// The error of a connection the database server dropped (a broken pipe).
db::sqlite::DriverError lost_connection();

/// SQLite's "database is locked" answer (code 5), or its snapshot conflict (517) with `snapshot`.
db::sqlite::DriverError busy(bool snapshot = false);

/// The statement hook of a test database: every connection of it calls the hook a test has set,
/// if any. Thread-safe: connections call it on blocking threads while the test sets it.
class StatementFaults {
public:
    /// Clears the hook when it goes.
    class Scope {
    public:
        explicit Scope(std::shared_ptr<StatementFaults> faults) : faults_(std::move(faults)) {}
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        ~Scope() { faults_->swap({}); }

    private:
        std::shared_ptr<StatementFaults> faults_;
    };

    /// Sets `hook` for the connections' statements until the scope goes.
    [[nodiscard]] static Scope set(const std::shared_ptr<StatementFaults>& faults, db::sqlite::StatementHook hook);

    std::optional<db::sqlite::DriverError> operator()(std::string_view sql) const;

private:
    void swap(db::sqlite::StatementHook hook);

    mutable std::mutex mutex_;
    std::shared_ptr<const db::sqlite::StatementHook> hook_;
};

/// A temporary directory removed with the fixture, and a manager whose connection "main" is a
/// SQLite file inside it.
class TempDatabase : public ::testing::Test {
protected:
    config::database::Connection settings(std::string file = "db.sqlite") const;
    /// The same file, opened with the statement hook that `fail_statements` sets (and the busy
    /// timeout given, else the default one).
    config::database::Connection settings_with_faults(
        std::string file = "db.sqlite", std::optional<std::chrono::milliseconds> busy_timeout = std::nullopt) const;
    std::shared_ptr<db::DatabaseManager> manager(config::database::Connection connection) const;
    std::shared_ptr<db::DatabaseManager> manager() const { return manager(settings()); }

    /// Runs `hook` before each statement of the connections made from `settings_with_faults`,
    /// until the returned scope goes.
    [[nodiscard]] StatementFaults::Scope fail_statements(db::sqlite::StatementHook hook) const {
        return StatementFaults::set(faults_, std::move(hook));
    }

    TempDir temp_{"halvern-db"};
    std::filesystem::path dir_ = temp_.path();
    std::shared_ptr<StatementFaults> faults_ = std::make_shared<StatementFaults>();
};

}  // namespace halvern::testkit
