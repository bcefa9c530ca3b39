#include <halvern/db/sqlite/connection.hpp>

#include <halvern/testkit/temp_dir.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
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

// The database holds password hashes and tokens: a file it creates, and its WAL and shared-memory
// files, are the owner's alone whatever the umask lets through; a file that exists keeps its mode.
TEST(SqliteConnection, CreatesTheDatabaseFileForItsOwnerAlone) {
    const fs::path folder = fs::temp_directory_path() / ("halvern-mode-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const mode_t umask_before = ::umask(022);
    OpenOptions options;
    options.filename = (folder / "database.sqlite").string();
    {
        auto opened = Connection::open(options);
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        ASSERT_TRUE((*opened)->execute_unprepared("CREATE TABLE users (password TEXT); INSERT INTO users VALUES ('x')"));
        for (const char* suffix : {"", "-wal", "-shm"}) {
            SCOPED_TRACE(suffix);
            const fs::path file = options.filename + suffix;
            ASSERT_TRUE(fs::exists(file));
            EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        }
    }
    const fs::path shared = folder / "shared.sqlite";
    options.filename = shared.string();
    ASSERT_TRUE(Connection::open(options).has_value());
    fs::permissions(shared, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(Connection::open(options).has_value());
    EXPECT_EQ(fs::status(shared).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ::umask(umask_before);
    fs::remove_all(folder);
}

// A file in WAL mode commits without a sync of its own unless told otherwise; any other mode keeps
// SQLite's sync per commit. PRAGMA synchronous reads 0 (off), 1 (normal), 2 (full) or 3 (extra).
TEST(SqliteConnection, CommitsSyncAsTheJournalModeAndTheOptionsSay) {
    struct Case {
        bool wal;
        bool memory;
        std::optional<Synchronous> synchronous;
        std::int64_t expected;
    };
    const fs::path folder = fs::temp_directory_path() / ("halvern-sync-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    int file = 0;
    for (const Case& c : {Case{true, false, std::nullopt, 1}, Case{false, false, std::nullopt, 2},
                          Case{true, false, Synchronous::full, 2}, Case{true, false, Synchronous::extra, 3},
                          Case{false, false, Synchronous::normal, 1}, Case{false, false, Synchronous::off, 0},
                          Case{true, true, std::nullopt, 2}}) {
        OpenOptions options;
        options.filename = c.memory ? ":memory:" : (folder / ("db" + std::to_string(file++) + ".sqlite")).string();
        options.wal = c.wal;
        options.synchronous = c.synchronous;
        auto opened = Connection::open(options);
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        auto rows = (*opened)->fetch("PRAGMA synchronous", {});
        ASSERT_TRUE(rows.has_value()) << rows.error().message;
        EXPECT_EQ(rows->front().raw(0).integer, c.expected) << "wal " << c.wal << ", memory " << c.memory;
    }
    fs::remove_all(folder);
}

// Counts to a million: thousands of program steps, so a budget's first check comes well before
// its end.
constexpr std::string_view kLongRead =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) SELECT count(*) FROM n";

// A statement past its budget is stopped and its result spent; under every later budget it is
// refused at once while other statements still run; without a budget it runs to its end.
TEST(SqliteConnection, AStatementPastItsBudgetIsStoppedThenLeftToRunsWithoutOne) {
    OpenOptions options;
    options.filename = ":memory:";
    auto opened = Connection::open(options);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    Connection& connection = **opened;
    {
        Connection::Budget budget(connection, std::chrono::nanoseconds(0));
        EXPECT_FALSE(connection.fetch(kLongRead, {}).has_value());
        EXPECT_TRUE(budget.spent());
    }
    {
        Connection::Budget budget(connection, std::chrono::hours(1));
        EXPECT_FALSE(connection.fetch(kLongRead, {}).has_value());
        EXPECT_TRUE(budget.spent());
    }
    {
        Connection::Budget budget(connection, std::chrono::nanoseconds(0));
        auto rows = connection.fetch("SELECT 7", {});
        ASSERT_TRUE(rows.has_value()) << rows.error().message;
        EXPECT_EQ(rows->front().raw(0).integer, 7);
        EXPECT_FALSE(budget.spent());
    }
    auto rows = connection.fetch(kLongRead, {});
    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    EXPECT_EQ(rows->front().raw(0).integer, 1000000);
}

// Text is checked as UTF-8 while it is copied out of SQLite, so reading it as a string needn't
// pass over it again; text that isn't UTF-8 is still refused.
TEST(SqliteConnection, ChecksTextAsUtf8WhileReadingIt) {
    OpenOptions options;
    options.filename = ":memory:";
    auto opened = Connection::open(options);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    auto rows = (*opened)->fetch("SELECT 'plain ascii, longer than a word', 'caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80 and on', "
                                 "CAST(x'6162ff63' AS TEXT), CAST(x'41414141414141414141e282' AS TEXT)", {});
    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    const auto& row = rows->front();
    EXPECT_TRUE(row.raw(0).utf8);
    EXPECT_TRUE(row.raw(1).utf8);
    EXPECT_EQ(row.raw(1).bytes, "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80 and on");
    EXPECT_FALSE(row.raw(2).utf8);
    EXPECT_EQ(row.raw(2).bytes, "ab\xff" "c");
    EXPECT_FALSE(row.raw(3).utf8);
    EXPECT_EQ(row.raw(3).bytes, "AAAAAAAAAA\xe2\x82");
    EXPECT_TRUE(row.get<std::string>(1).has_value());
    EXPECT_FALSE(row.get<std::string>(2).has_value());
    EXPECT_FALSE(row.get<std::string>(3).has_value());
}

// On a budget a lock held by another connection is answered busy at once, where the busy timeout
// (an hour here) would wait.
TEST(SqliteConnection, OnABudgetALockHeldElsewhereIsAnsweredAtOnce) {
    testkit::TempDir dir("halvern-budget");
    OpenOptions options;
    options.filename = (dir / "db.sqlite").string();
    options.wal = false;  // a writer's exclusive lock keeps readers out
    options.busy_timeout = std::chrono::hours(1);
    auto writer = Connection::open(options);
    auto reader = Connection::open(options);
    ASSERT_TRUE(writer.has_value() && reader.has_value());
    ASSERT_TRUE((*writer)->execute_unprepared("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1); BEGIN EXCLUSIVE"));
    {
        Connection::Budget budget(**reader, std::chrono::hours(1));
        auto rows = (*reader)->fetch("SELECT v FROM t", {});
        ASSERT_FALSE(rows.has_value());
        EXPECT_EQ(rows.error().extended_code & 0xff, 5);  // SQLITE_BUSY
        EXPECT_TRUE(budget.spent());
    }
    ASSERT_TRUE((*writer)->execute_unprepared("COMMIT"));
    auto rows = (*reader)->fetch("SELECT v FROM t", {});
    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    EXPECT_EQ(rows->front().raw(0).integer, 1);
}

}  // namespace
}  // namespace halvern::db::sqlite
