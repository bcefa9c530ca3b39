#pragma once

#include <halvern/db/manager.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace halvern::db::testing {

/// A temporary directory removed with the fixture, and a manager whose connection "main" is a
/// SQLite file inside it.
class TempDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvern-db-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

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

    std::filesystem::path dir_;
};

}  // namespace halvern::db::testing
