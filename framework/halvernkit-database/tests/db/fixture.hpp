#pragma once

#include <halvern/db/backend.hpp>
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

namespace halvern::db::fakes {

/// The error of a connection the database server dropped (a broken pipe).
inline sqlite::DriverError lost_connection() { return sqlite::DriverError::io(std::errc::broken_pipe); }

/// SQLite's "database is locked" answer (code 5), or its snapshot conflict (517) with `snapshot`.
inline sqlite::DriverError busy(bool snapshot = false) {
    return sqlite::DriverError::database(snapshot ? 517 : 5, "database is locked");
}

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
    [[nodiscard]] static Scope set(const std::shared_ptr<StatementFaults>& faults, sqlite::StatementHook hook) {
        faults->swap(std::move(hook));
        return Scope(faults);
    }

    std::optional<sqlite::DriverError> operator()(std::string_view sql) const {
        std::shared_ptr<const sqlite::StatementHook> hook;
        {
            std::lock_guard lock(mutex_);
            hook = hook_;
        }
        return hook ? (*hook)(sql) : std::nullopt;
    }

private:
    void swap(sqlite::StatementHook hook) {
        auto next = hook ? std::make_shared<const sqlite::StatementHook>(std::move(hook)) : nullptr;
        std::lock_guard lock(mutex_);
        hook_ = std::move(next);
    }

    mutable std::mutex mutex_;
    std::shared_ptr<const sqlite::StatementHook> hook_;
};

/// A temporary directory removed with the fixture, and a manager whose connection "main" is a
/// SQLite file inside it.
class TempDatabase : public ::testing::Test {
protected:
    config::database::Connection settings(std::string file = "db.sqlite") const {
        return config::database::Connection::url("sqlite://" + (dir_ / file).string());
    }
    /// The same file, opened with the statement hook that `fail_statements` sets (and the busy
    /// timeout given, else the default one).
    config::database::Connection settings_with_faults(
        std::string file = "db.sqlite", std::optional<std::chrono::milliseconds> busy_timeout = std::nullopt) const {
        auto ready = std::make_shared<config::database::SqliteConnectOptions>();
        ready->options.filename = (dir_ / file).string();
        if (busy_timeout) ready->options.busy_timeout = *busy_timeout;
        ready->options.before_statement = [faults = faults_](std::string_view sql) { return (*faults)(sql); };
        return config::database::Connection(
            config::database::ConnectOptions{config::database::ConnectOptions::Sqlite{std::move(ready)}});
    }
    std::shared_ptr<DatabaseManager> manager(config::database::Connection connection) const {
        config::database::Database database;
        database.default_ = "main";
        database.connection("main", std::move(connection));
        return DatabaseManager::make(dir_, database);
    }
    std::shared_ptr<DatabaseManager> manager() const { return manager(settings()); }

    /// Runs `hook` before each statement of the connections made from `settings_with_faults`,
    /// until the returned scope goes.
    [[nodiscard]] StatementFaults::Scope fail_statements(sqlite::StatementHook hook) const {
        return StatementFaults::set(faults_, std::move(hook));
    }

    testkit::TempDir temp_{"halvern-db"};
    std::filesystem::path dir_ = temp_.path();
    std::shared_ptr<StatementFaults> faults_ = std::make_shared<StatementFaults>();
};

}  // namespace halvern::db::fakes
