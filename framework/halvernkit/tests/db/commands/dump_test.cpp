/*
 * Tests the schema dump command against a real SQLite file in a temporary directory. The fixture
 * defines one connection, `main`, and creates a `posts` table in it. Its `dump` helper runs a
 * `Dump` with a capturing console and returns the exit result together with stdout and stderr
 * joined. The tests cover where the dump is written and how its path is shown, that a failed dump
 * leaves migration sources alone, which files pruning deletes, and the directory pruning makes
 * when there is none.
 */
#include <halvern/db/commands/migrate.hpp>

#include <halvern/console/console.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/neutral/query.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace halvern::db::commands {
namespace {

namespace fs = std::filesystem;

class SchemaDumpCommand : public ::testing::Test {
protected:
    testkit::TempDir dir{"halvern-schema-dump"};
    std::shared_ptr<DatabaseManager> manager;

    void SetUp() override {
        config::database::Database database;
        database.default_ = "main";
        // The SQLite file sits inside the fixture's temp dir, so each test starts from a fresh
        // database.
        database.connection("main", config::database::Connection::url("sqlite://" + (dir.path() / "main.sqlite").string()));
        manager = DatabaseManager::make(dir.path(), database);
        // The table gives the dump something to write, and the assertion stops the test if it
        // can't be made.
        auto made = testkit::run(
            manager->connection("main")->query("create table posts (id integer primary key)").execute_unprepared());
        ASSERT_TRUE(made) << made.error().to_string();
    }

    std::pair<Result<halvern::console::ExitCode>, std::string> dump(Dump command) {
        auto console = halvern::console::Console::capturing();
        auto outcome = testkit::run(command.run(*manager, dir.path(), console));
        // `into_output` consumes the console, so it is read only once, after the command has
        // finished.
        auto [out, err] = std::move(console).into_output();
        return {std::move(outcome), out + err};
    }
};

std::string read_text(const fs::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST_F(SchemaDumpCommand, WritesTheDefaultOrTheGivenPathAndShowsItAsGiven) {
    struct Case {
        std::optional<std::string> path;
        std::string shown;
        fs::path written;
    };
    const fs::path absolute = dir.path() / "elsewhere/abs.sql";
    // Without a path, the dump goes to database/schema/<connection>-schema.sql under the project
    // dir. A relative path is shown as given but written under the project dir, and an absolute
    // path is used and shown unchanged.
    const std::vector<Case> cases{
        {std::nullopt, "database/schema/main-schema.sql", dir.path() / "database/schema/main-schema.sql"},
        {"out/relative.sql", "out/relative.sql", dir.path() / "out/relative.sql"},
        {absolute.string(), absolute.string(), absolute},
    };
    for (const auto& c : cases) {
        auto [outcome, output] = dump(Dump{.path = c.path});
        ASSERT_TRUE(outcome) << outcome.error().to_string();
        EXPECT_EQ(*outcome, 0);
        EXPECT_NE(output.find("Database schema dumped to `" + c.shown + "`."), std::string::npos) << output;
        EXPECT_NE(read_text(c.written).find("CREATE TABLE posts"), std::string::npos) << c.written;
    }
}

TEST_F(SchemaDumpCommand, AFailedDumpPrunesNothing) {
    const fs::path source = dir.path() / "database/migrations/2025_01_01_000000_create_posts_table.cpp";
    fs::create_directories(source.parent_path());
    std::ofstream(source) << "migration";
    // Connection `nope` isn't defined, so the dump fails, and the migration source made above must
    // survive even though `prune` was asked for.
    auto [unknown, _] = dump(Dump{.database = "nope", .prune = true});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "database connection `nope` isn't defined");
    EXPECT_TRUE(fs::exists(source));
}

TEST_F(SchemaDumpCommand, PruningDeletesOnlyTopLevelMigrationSources) {
    const fs::path migrations = dir.path() / "database/migrations";
    fs::create_directories(migrations / "nested");
    // Only the first name is deleted, being a lowercase `.cpp` directly in the directory without a
    // leading dot. The hidden `.cpp`, the `.txt`, the uppercase `.CPP` and the nested file all
    // stay, and `.gitkeep` keeps its text.
    for (const char* name : {"2025_01_01_000000_create_posts_table.cpp", ".gitkeep", ".hidden.cpp", "notes.txt",
                             "upper.CPP", "nested/2025_01_02_000000_inner.cpp"}) {
        std::ofstream(migrations / name) << "kept";
    }
    auto [outcome, output] = dump(Dump{.prune = true});
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    // With one file deleted, the count is written in the singular.
    EXPECT_NE(output.find("1 migration pruned."), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(migrations / "2025_01_01_000000_create_posts_table.cpp"));
    for (const char* name : {".hidden.cpp", "notes.txt", "upper.CPP", "nested/2025_01_02_000000_inner.cpp"}) {
        EXPECT_TRUE(fs::exists(migrations / name)) << name;
    }
    EXPECT_EQ(read_text(migrations / ".gitkeep"), "kept");  // an existing one isn't touched
}

TEST_F(SchemaDumpCommand, PruningWithoutADirectoryMakesItWithAGitkeep) {
    // With no migrations directory, pruning creates it with an empty `.gitkeep` and reports zero
    // in the plural.
    auto [outcome, output] = dump(Dump{.prune = true});
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_NE(output.find("0 migrations pruned."), std::string::npos) << output;
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "database/migrations/.gitkeep"));
    EXPECT_EQ(fs::file_size(dir.path() / "database/migrations/.gitkeep"), 0u);
    EXPECT_EQ(migration_count(2), "2 migrations");
}

TEST(PruneMigrations, AnIoErrorNamesTheDirectory) {
    testkit::TempDir dir{"halvern-prune"};
    const fs::path migrations = dir.path() / "migrations";
    // A regular file stands where the directory is expected, so pruning fails with an I/O error
    // whose text starts with the path in backticks.
    std::ofstream(migrations) << "a file where the directory should be";
    auto pruned = prune_migrations(migrations);
    ASSERT_FALSE(pruned);
    EXPECT_TRUE(pruned.error().to_string().starts_with("failed to prune `" + migrations.string() + "`: "))
        << pruned.error().to_string();
}

}  // namespace
}  // namespace halvern::db::commands
