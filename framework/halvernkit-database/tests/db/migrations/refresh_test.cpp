/*
 * Tests how test databases are refreshed: the naming of per-process copy files, the FNV-1a keys
 * and the order-independent migration fingerprints. It also covers a per-user lock directory whose
 * lock files are neither followed through links nor truncated. The Refresh fixture builds managers
 * around a configured SQLite file; prepare_test_database then points each manager's default
 * connection at the lowest-numbered copy no other live process has locked. A copy is migrated and
 * marked in refreshed_database once, reused while its fingerprint matches and rebuilt when the
 * migrations change. An in-memory database is migrated every time and gets no marker.
 */
#include <halvern/db/migrations/refresh.hpp>

#include <halvern/db/manager.hpp>
#include <halvern/db/migrations.hpp>
#include <halvern/db/migrations/schema_dump.hpp>
#include <halvern/db/neutral/query.hpp>
#include <halvern/db/neutral/transaction.hpp>
#include <halvern/db/schema/blueprint.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace halvern::db::migrations::refresh {
namespace {

namespace fs = std::filesystem;

TEST(RefreshNames, SlotsCopiesKeysAndFingerprints) {
    // Without a unit flag and a name, the base is empty; with both, the name is wrapped as
    // "unit_<name>_".
    EXPECT_EQ(slot_base_name(false, std::nullopt), "");
    EXPECT_EQ(slot_base_name(true, std::string_view("database")), "unit_database_");
    // The slot goes between the stem and the extension, and is appended after an underscore when
    // there is no extension.
    EXPECT_EQ(copy_file_path("storage/app/database.sqlite", "1"), fs::path("storage/app/database_1.sqlite"));
    EXPECT_EQ(copy_file_path("data", "unit_database_1"), fs::path("data_unit_database_1"));
    // The published 64-bit FNV-1a values.
    EXPECT_EQ(fnv1a_hex(""), "cbf29ce484222325");
    EXPECT_EQ(fnv1a_hex("a"), "af63dc4c8601ec8c");
    // The key hashes the path with an "sqlite:" prefix.
    EXPECT_EQ(database_key("/x.sqlite"), fnv1a_hex("sqlite:/x.sqlite"));

    const std::uint64_t ab[] = {1, 2};
    const std::uint64_t ba[] = {2, 1};
    // The same fingerprints in another order hash alike, so registration order does not make a
    // copy stale.
    EXPECT_EQ(compute_fingerprint(ab, std::nullopt), compute_fingerprint(ba, std::nullopt));
    // A schema dump text is mixed into the hash, so a changed dump makes a copy stale as well.
    EXPECT_NE(compute_fingerprint(ab, std::nullopt), compute_fingerprint(ab, std::string_view("CREATE TABLE t (id);")));
    EXPECT_EQ(compute_fingerprint({}, std::nullopt), fnv1a_hex(""));
    // Fingerprint 1 hashes like eight bytes, 1 followed by seven zeros, so each value enters the
    // hash as its eight bytes, low byte first.
    EXPECT_EQ(compute_fingerprint(std::span<const std::uint64_t>(ab, 1), std::nullopt),
              fnv1a_hex(std::string_view("\x01\0\0\0\0\0\0\0", 8)));
}

TEST(RefreshLocks, TheDirectoryIsTheUsersAloneAndLocksNeitherFollowLinksNorTruncate) {
    testkit::TempDir temp("halvern-refresh-locks");
    auto dir = lock_directory(temp.path());
    ASSERT_TRUE(dir) << dir.error().to_string();
    struct stat info {};
    ASSERT_EQ(::lstat(dir->c_str(), &info), 0);
    // Only the owner may read, write or enter the directory.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(lock_directory(temp.path()));  // again: the same directory

    const fs::path file = *dir / "key-1.lock";
    // Content is written first, so the read-back below shows that locking leaves the file
    // untouched.
    std::ofstream(file) << "kept";
    auto first = try_lock(file);
    // A successful lock gives an open descriptor, which the test closes to release it.
    ASSERT_TRUE(first && *first) << (first ? "held" : first.error().to_string());
    auto second = try_lock(file);  // a second open file description of the same file
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    ::close(**first);
    // Closing the first descriptor frees the lock for the next open.
    auto third = try_lock(file);
    ASSERT_TRUE(third && *third);
    ::close(**third);
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");

    fs::create_symlink(temp.path() / "elsewhere", *dir / "link.lock");
    // A lock path that is a symbolic link is refused, and its target is not created.
    EXPECT_FALSE(try_lock(*dir / "link.lock"));
    EXPECT_FALSE(fs::exists(temp.path() / "elsewhere"));

    // A directory others can enter, or a link in its place, is refused.
    testkit::TempDir loose("halvern-refresh-loose");
    // The directory name lock_directory uses under a root: a fixed prefix plus the effective user
    // id.
    const fs::path wide = loose.path() / fmt::format("halvernkit-test-databases-{}", ::geteuid());
    fs::create_directory(wide);
    // Giving the group read and enter rights is enough for the directory to be refused.
    fs::permissions(wide, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_FALSE(lock_directory(loose.path()));
    testkit::TempDir linked("halvern-refresh-linked");
    fs::create_directory_symlink(*dir, linked.path() / fmt::format("halvernkit-test-databases-{}", ::geteuid()));
    EXPECT_FALSE(lock_directory(linked.path()));
}

task::Task<Result<void>> create_posts(AnyTransaction& tx) {
    co_return co_await tx.schema().create("posts", [](schema::blueprint::Blueprint& t) { t.id(); });
}

class Refresh : public ::testing::Test {
protected:
    testkit::TempDir dir{"halvern-refresh"};
    // Fingerprint 7; the test later uses 8 to make existing copies stale.
    std::shared_ptr<const Migrations> migrations = std::make_shared<const Migrations>(
        std::vector<Migration>{Migration::transactional("0001_posts", &create_posts)}, 7, false);
    std::shared_ptr<const schema_dump::SchemaDumps> dumps = std::make_shared<const schema_dump::SchemaDumps>();

    // Relative SQLite paths in the URL resolve against the fixture's directory, as
    // "app/database.sqlite" does in the first test.
    std::shared_ptr<DatabaseManager> manager(const std::string& url) const {
        config::database::Database database;
        database.default_ = "main";
        database.connection("main", config::database::Connection::url(url));
        database.connection("other", config::database::Connection::url("sqlite://" + (dir.path() / "other.sqlite").string()));
        return DatabaseManager::make(dir.path(), database);
    }
    // What a plain connection to `file` sees: its tables and its marker rows.
    std::string seen(const fs::path& file) const {
        // mode=rw opens an existing file without creating it, so looking at a copy cannot make
        // one.
        auto plain = manager("sqlite://" + file.string() + "?mode=rw");
        auto connection = *plain->connection("main");
        auto tables = testkit::run(connection.query("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                                                    "WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name)")
                                       .fetch_optional_as<std::optional<std::string>>());
        EXPECT_TRUE(tables) << tables.error().to_string();
        auto marks = testkit::run(connection.query("SELECT count(*) FROM refreshed_database").fetch_optional_as<std::int64_t>());
        // Gives "tables|marker count", for example "migrations,posts,refreshed_database|1", with
        // "-" when the marker table cannot be read.
        return (tables && *tables && **tables ? ***tables : "") + "|" + (marks && *marks ? std::to_string(**marks) : "-");
    }
};

TEST_F(Refresh, EachProcessClaimsTheLowestFreeCopyAndBuildsItOnce) {
    const fs::path configured = dir.path() / "app/database.sqlite";
    fs::create_directories(configured.parent_path());
    auto first = manager("sqlite://app/database.sqlite?mode=rwc");
    auto prepared = testkit::run(prepare_test_database(first, migrations, dumps, std::nullopt));
    ASSERT_TRUE(prepared) << prepared.error().to_string();
    // The configured file itself is never created; all work goes to numbered copies beside it.
    EXPECT_FALSE(fs::exists(configured));
    EXPECT_EQ(seen(dir.path() / "app/database_1.sqlite"), "migrations,posts,refreshed_database|1");
    // The default connection reaches the copy.
    auto rows = testkit::run(first->connection("main")->query("SELECT count(*) FROM posts").fetch_optional_as<std::int64_t>());
    ASSERT_TRUE(rows) << rows.error().to_string();

    // A second process, while the first holds its lock, takes the next copy.
    auto second = manager("sqlite://app/database.sqlite?mode=rwc");
    ASSERT_TRUE(testkit::run(prepare_test_database(second, migrations, dumps, std::nullopt)));
    EXPECT_EQ(seen(dir.path() / "app/database_2.sqlite"), "migrations,posts,refreshed_database|1");
    // A manager that took an existing current copy reports nothing in seeded().
    EXPECT_TRUE(second->seeded().empty());

    // Once the first process ends, its copy is the next one's: the work it did on its connection
    // never committed, and a copy that is current isn't built again.
    testkit::run(first->close_pools());
    first.reset();
    auto plain = manager("sqlite://app/database_1.sqlite?mode=rw");
    // A separate plain manager commits one post straight into copy 1.
    ASSERT_TRUE(testkit::run(plain->connection("main")->query("INSERT INTO posts DEFAULT VALUES").execute()));
    testkit::run(plain->close_pools());
    auto third = manager("sqlite://app/database.sqlite?mode=rwc");
    ASSERT_TRUE(testkit::run(prepare_test_database(third, migrations, dumps, std::nullopt)));
    EXPECT_EQ(seen(dir.path() / "app/database_1.sqlite"), "migrations,posts,refreshed_database|1");
    auto kept = testkit::run(third->connection("main")->query("SELECT count(*) FROM posts").fetch_optional_as<std::int64_t>());
    ASSERT_TRUE(kept) << kept.error().to_string();
    // The committed row is still there, so the current copy was reused rather than rebuilt.
    EXPECT_EQ(*kept, std::optional<std::int64_t>(1));

    // Other migrations make a copy stale: it is built again.
    testkit::run(third->close_pools());
    third.reset();
    auto changed = std::make_shared<const Migrations>(
        std::vector<Migration>{Migration::transactional("0001_posts", &create_posts)}, 8, false);
    auto fourth = manager("sqlite://app/database.sqlite?mode=rwc");
    // Same migration, fingerprint 8: copy 1 no longer matches and is built again.
    ASSERT_TRUE(testkit::run(prepare_test_database(fourth, changed, dumps, std::nullopt)));
    auto rebuilt = testkit::run(fourth->connection("main")->query("SELECT count(*) FROM posts").fetch_optional_as<std::int64_t>());
    ASSERT_TRUE(rebuilt) << rebuilt.error().to_string();
    // The rebuild starts from a fresh schema, so the post inserted earlier is gone.
    EXPECT_EQ(*rebuilt, std::optional<std::int64_t>(0));
    testkit::run(fourth->close_pools());
    // The second manager has held copy 2 all along and is closed only now.
    testkit::run(second->close_pools());
}

TEST_F(Refresh, AnInMemoryDatabaseIsMigratedEveryTimeWithoutACopy) {
    auto memory = manager("sqlite://?mode=memory");
    auto prepared = testkit::run(prepare_test_database(memory, migrations, dumps, std::nullopt));
    ASSERT_TRUE(prepared) << prepared.error().to_string();
    auto rows = testkit::run(memory->connection("main")->query("SELECT count(*) FROM posts").fetch_optional_as<std::int64_t>());
    ASSERT_TRUE(rows) << rows.error().to_string();
    EXPECT_EQ(*rows, std::optional<std::int64_t>(0));
    auto marker = testkit::run(memory->connection("main")->query("SELECT count(*) FROM refreshed_database").fetch_optional_as<std::int64_t>());
    // An in-memory database gets no refreshed_database table, so this query fails.
    EXPECT_FALSE(marker);
}

}  // namespace
}  // namespace halvern::db::migrations::refresh
