/*
 * Builds a throwaway application whose only database is a SQLite file in a temporary directory. It
 * then registers a database manager and a cache manager there and creates the two tables the
 * database cache store uses. Tests drive the cache through run(), which also waits for background
 * work the step started, inspect tables through sql() and count(), and advance the clock with
 * move_by. The directory is the first member, so it exists before the database file is opened in
 * it and is destroyed after everything that uses it.
 */
#pragma once

// An application with a SQLite database that holds the cache tables, the frozen clock of every test
// application, and the cache manager the framework registers (with the database store factory).

#include <halvern/cache/cache_manager.hpp>
#include <halvern/cache/database.hpp>
#include <halvern/config/config.hpp>
#include <halvern/db/builder.hpp>
#include <halvern/db/connection.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/neutral/query.hpp>
#include <halvern/foundation/shutdown.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <type_traits>

namespace halvern::cache::fakes {

class CacheDatabase {
public:
    // precision becomes the connection's time_precision, set before the application is built from
    // the config.
    explicit CacheDatabase(std::uint8_t precision = 6, config::Config config = {}) {
        config::database::Database database;
        database.default_ = "main";
        auto connection = config::database::Connection::url("sqlite://" + (dir_.path() / "cache.sqlite").string());
        connection.time_precision = precision;
        database.connection("main", connection);
        config.database = database;
        // Replaces the default-constructed app_ with one built from the finished config, so
        // app_.config() carries the SQLite connection the next line reads.
        app_ = testkit::App(std::move(config));
        databases_ = db::DatabaseManager::make(dir_.path(), app_.config().database);
        app_.insert(databases_);
        // The manager gets the application's service handle and DatabaseStore::create as its
        // database store factory. It is inserted after the database manager.
        manager_ = std::make_shared<CacheManager>(app_.config().cache, drivers::CacheDrivers(), app_.services().handle(),
                                                  database::DatabaseStore::create);
        app_.insert(manager_);
        for (const char* table : {"cache", "cache_locks"}) {
            // Gives cache a value column and cache_locks an owner column. Both tables have key as
            // primary key and a non-null expiration.
            const std::string other = std::string(table) == "cache" ? "value" : "owner";
            sql(fmt::format("create table {} (key varchar primary key, {} text not null, expiration datetime not null)",
                            table, other));
        }
    }

    void move_by(std::chrono::nanoseconds step) { app_.move_by(step); }

    // Runs `work` in the application, then waits for the background work it started (a store's
    // prune), so none of it outlives the step or the fixture.
    template <class T>
    T run(task::Task<T> work) const {
        // settled runs inside the same app_.run. After work finishes, it waits for the app's
        // shutdown tracker to drain before the result is returned.
        return app_.run(settled(std::move(work), app_.state()->tracker()));
    }

    void sql(std::string statement) const {
        auto done = testkit::run(databases_->connection("main")->query(std::move(statement)).execute_unprepared());
        ASSERT_TRUE(done) << done.error().to_string();
    }
    [[nodiscard]] std::int64_t count(std::string table) const {
        auto rows = run(databases_->connection("main")->table(table).count());
        // A failed count returns -1, which no real row count equals, so a comparison fails instead
        // of dereferencing an error.
        return rows ? static_cast<std::int64_t>(*rows) : -1;
    }

    [[nodiscard]] std::shared_ptr<database::DatabaseStore> store(config::cache::DatabaseCache settings = {}) const {
        // Builds a separate store over the fixture's databases with the given settings, apart from
        // the stores the manager creates.
        return *database::DatabaseStore::make(databases_, settings);
    }
    [[nodiscard]] CacheManager& manager() const { return *manager_; }
    [[nodiscard]] container::services::Builder services() const { return app_.services().handle(); }

private:
    template <class T>
    static task::Task<T> settled(task::Task<T> work, foundation::shutdown::Tracker tracker) {
        // The void case is split out because there is no result to hold while the tracker drains.
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            co_await foundation::shutdown::drained(std::move(tracker));
        } else {
            T out = co_await std::move(work);
            co_await foundation::shutdown::drained(std::move(tracker));
            co_return out;
        }
    }

    testkit::TempDir dir_{"halvern-cache"};
    testkit::App app_;
    std::shared_ptr<db::DatabaseManager> databases_;
    std::shared_ptr<CacheManager> manager_;
};

}  // namespace halvern::cache::fakes
