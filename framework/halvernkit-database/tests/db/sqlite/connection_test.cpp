#include <halvern/db/sqlite/connection.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace halvern::db::sqlite {
namespace {

namespace fs = std::filesystem;

// A file it may create in a folder that doesn't exist: SQLite makes the file, never its folder.
TEST(SqliteConnection, AFileThatCantBeOpenedIsNamedInTheError) {
    const fs::path folder = fs::temp_directory_path() / ("halvern-sqlite-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    OpenOptions options;
    options.filename = (folder / "app" / "database.sqlite").string();
    auto opened = Connection::open(options);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message, "unable to open database file `" + options.filename + "`");

    fs::create_directories(folder / "app");
    EXPECT_TRUE(Connection::open(options).has_value());
    fs::remove_all(folder);
}

}  // namespace
}  // namespace halvern::db::sqlite
