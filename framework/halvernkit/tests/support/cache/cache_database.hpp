#pragma once

// An application with a SQLite database that holds the cache tables, a clock frozen at a whole
// second, and the cache manager the framework registers (with the database store factory).

#include <halvern/cache/cache_manager.hpp>
#include <halvern/cache/database.hpp>
#include <halvern/clock/clock.hpp>
#include <halvern/config/config.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/db/builder.hpp>
#include <halvern/db/connection.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/neutral/query.hpp>
#include <halvern/foundation/shutdown.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <type_traits>

namespace halvern::cache::fakes {

class CacheDatabase {
public:
    explicit CacheDatabase(std::uint8_t precision = 6, config::Config config = {}) {
        config::database::Database database;
        database.default_ = "main";
        auto connection = config::database::Connection::url("sqlite://" + (dir_.path() / "cache.sqlite").string());
        connection.time_precision = precision;
        database.connection("main", connection);
        config.database = database;
        auto shared = std::make_shared<const config::Config>(std::move(config));
        databases_ = db::DatabaseManager::make(dir_.path(), shared->database);
        auto services = std::make_shared<container::services::Services>(container::services::Services::make({}, shared, {}));
        services->insert(databases_);
        manager_ = std::make_shared<CacheManager>(shared->cache, drivers::CacheDrivers(), services->handle(),
                                                  database::DatabaseStore::create);
        services->insert(manager_);
        services_ = services;
        state_ = std::make_shared<context::AppState>(
            context::AppState::Parts{.config = shared, .services = services, .clock = clock_});
        services->attach(state_);
        move_by(std::chrono::seconds(0));
        for (const char* table : {"cache", "cache_locks"}) {
            const std::string other = std::string(table) == "cache" ? "value" : "owner";
            sql(fmt::format("create table {} (key varchar primary key, {} text not null, expiration datetime not null)",
                            table, other));
        }
    }

    void move_by(std::chrono::nanoseconds step) {
        at_ += step;
        clock_->freeze(clock::Instant(at_));
    }

    // Runs `work` in the application, then waits for the background work it started (a store's
    // prune), so none of it outlives the step or the fixture.
    template <class T>
    T run(task::Task<T> work) const {
        return testkit::run(context::Context::make(state_).scope(settled(std::move(work), state_->tracker())));
    }

    void sql(std::string statement) const {
        auto done = testkit::run(databases_->connection("main")->query(std::move(statement)).execute_unprepared());
        ASSERT_TRUE(done) << done.error().to_string();
    }
    [[nodiscard]] std::int64_t count(std::string table) const {
        auto rows = run(databases_->connection("main")->table(table).count());
        return rows ? static_cast<std::int64_t>(*rows) : -1;
    }

    [[nodiscard]] std::shared_ptr<database::DatabaseStore> store(config::cache::DatabaseCache settings = {}) const {
        return *database::DatabaseStore::make(databases_, settings);
    }
    [[nodiscard]] CacheManager& manager() const { return *manager_; }
    [[nodiscard]] container::services::Builder services() const { return services_->handle(); }

private:
    template <class T>
    static task::Task<T> settled(task::Task<T> work, foundation::shutdown::Tracker tracker) {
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
    std::chrono::nanoseconds at_ = std::chrono::seconds(1'800'000'000);
    std::shared_ptr<clock::Clock> clock_ = std::make_shared<clock::Clock>();
    std::shared_ptr<db::DatabaseManager> databases_;
    std::shared_ptr<CacheManager> manager_;
    std::shared_ptr<container::services::Services> services_;
    std::shared_ptr<context::AppState> state_;
};

}  // namespace halvern::cache::fakes
