#pragma once

#include <halvern/db/manager.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace halvern::db::testing {

/// A temporary directory removed with the fixture, and a manager whose connection "main" is a
/// SQLite file inside it.
class TempDatabase : public ::testing::Test {
protected:
    config::database::Connection settings(std::string file = "db.sqlite") const {
        return config::database::Connection::url("sqlite://" + (dir_ / file).string());
    }
    std::shared_ptr<DatabaseManager> manager(config::database::Connection connection) const {
        config::database::Database database;
        database.default_ = "main";
        database.connection("main", std::move(connection));
        return DatabaseManager::make(dir_, database);
    }
    std::shared_ptr<DatabaseManager> manager() const { return manager(settings()); }

    testkit::TempDir temp_{"halvern-db"};
    std::filesystem::path dir_ = temp_.path();
};

}  // namespace halvern::db::testing
