/*
 * Implements the test database fixture and its statement fault hook. The hook lives in one shared
 * object behind a mutex. Tests swap the hook in through a scope that clears it when the scope
 * goes. Connections made from settings_with_faults call the hook before each statement. They copy
 * its shared pointer under the lock and run it outside the lock, so a hook being replaced stays
 * alive until a call already running has finished.
 */
#include <halvern/testkit/temp_database.hpp>

#include <halvern/db/backend.hpp>

namespace halvern::testkit {

db::sqlite::DriverError lost_connection() { return db::sqlite::DriverError::io(std::errc::broken_pipe); }

db::sqlite::DriverError busy(bool snapshot) {
    // Both answers carry the same text; only the code differs: 517 with `snapshot`, 5 without.
    return db::sqlite::DriverError::database(snapshot ? 517 : 5, "database is locked");
}

StatementFaults::Scope StatementFaults::set(const std::shared_ptr<StatementFaults>& faults,
                                            db::sqlite::StatementHook hook) {
    faults->swap(std::move(hook));
    return Scope(faults);
}

std::optional<db::sqlite::DriverError> StatementFaults::operator()(std::string_view sql) const {
    std::shared_ptr<const db::sqlite::StatementHook> hook;
    {
        std::lock_guard lock(mutex_);
        hook = hook_;
    }
    // With no hook set, every statement runs without an injected error.
    return hook ? (*hook)(sql) : std::nullopt;
}

void StatementFaults::swap(db::sqlite::StatementHook hook) {
    // The shared pointer is built before taking the lock, and an empty hook is stored as null, so
    // a call after clearing returns no error.
    auto next = hook ? std::make_shared<const db::sqlite::StatementHook>(std::move(hook)) : nullptr;
    std::lock_guard lock(mutex_);
    hook_ = std::move(next);
}

config::database::Connection TempDatabase::settings(std::string file) const {
    return config::database::Connection::url("sqlite://" + (dir_ / file).string());
}

config::database::Connection TempDatabase::settings_with_faults(
    std::string file, std::optional<std::chrono::milliseconds> busy_timeout) const {
    auto ready = std::make_shared<config::database::SqliteConnectOptions>();
    ready->options.filename = (dir_ / file).string();
    if (busy_timeout) ready->options.busy_timeout = *busy_timeout;
    // The lambda holds a shared pointer to the fault object, so it stays valid for as long as a
    // connection keeps the callback.
    ready->options.before_statement = [faults = faults_](std::string_view sql) { return (*faults)(sql); };
    return config::database::Connection(
        config::database::ConnectOptions{config::database::ConnectOptions::Sqlite{std::move(ready)}});
}

std::shared_ptr<db::DatabaseManager> TempDatabase::manager(config::database::Connection connection) const {
    config::database::Database database;
    // The manager has one connection, `main`, which is also the default, so builders with no named
    // connection reach this file.
    database.default_ = "main";
    database.connection("main", std::move(connection));
    return db::DatabaseManager::make(dir_, database);
}

}  // namespace halvern::testkit
