/*
 * Runs the memory, file and database session stores through one set of expectations about writes,
 * expiry, cleaning and destroying. Before each store call the application clock is frozen at a
 * chosen instant. The file store dates sessions by file modification time, so every helper write
 * is followed by setting each session file's time to that same instant. Separate tests cover the
 * file store's stray names, unsafe ids and permissions, the database store's metadata columns, and
 * the helpers that trim user agents and judge expiry.
 */
#include <halvern/clock/clock.hpp>
#include <halvern/session/database.hpp>
#include <halvern/session/file_store.hpp>
#include <halvern/session/memory_store.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include "model/fixtures.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using halvern::clock::Instant;
using halvern::session::store::SessionBackend;
using halvern::session::store::SessionMetadata;
using halvern::task::Task;

// 7200 s is two hours, the 120 minutes the expiry helper test compares against.
constexpr std::chrono::seconds kLifetime = 7200s;
// Two distinct 40-character ids, each made of 39 repeated letters followed by a digit.
const std::string kId = std::string(39, 'a') + "1";
const std::string kOther = std::string(39, 'b') + "2";

// The three stores over one temporary directory and SQLite file, under a frozen clock.
class SessionStores : public halvern::model::fakes::ModelDatabase {
protected:
    void SetUp() override {
        ModelDatabase::SetUp();
        // Creates the table the database store writes to, in the fixture's SQLite database, before
        // any store is built.
        exec("CREATE TABLE sessions (id TEXT PRIMARY KEY, user_id INTEGER, ip_address TEXT, user_agent TEXT, "
             "payload TEXT NOT NULL, last_activity TEXT NOT NULL)");
    }

    struct Store {
        std::string name;
        std::shared_ptr<SessionBackend> backend;
    };

    // Each call builds new store objects. The file and database stores still sit over the
    // fixture's one directory and one table.
    std::vector<Store> stores() {
        return {
            {"memory", std::make_shared<halvern::session::store::MemoryStore>()},
            {"file", std::make_shared<halvern::session::store::FileStore>(files_.path() / "sessions")},
            {"database", std::make_shared<halvern::session::database::DatabaseStore>(database_, std::nullopt, "sessions")},
        };
    }

    // Runs `work` with the application clock frozen at `when`.
    template <class T>
    T at(Instant when, Task<T> work) {
        // Freezing first makes the store take that instant as now when it stamps or compares
        // times.
        app_.freeze_at(when);
        return run(std::move(work));
    }
    // Dates every session file `when`, as the other stores record the time of a write.
    void touch(Instant when) {
        // Uses the error_code overloads, so a sessions directory that doesn't exist yet is skipped
        // instead of throwing; ignored_ is simply overwritten.
        for (const auto& entry : std::filesystem::directory_iterator(files_.path() / "sessions", ignored_)) {
            std::filesystem::last_write_time(entry.path(), std::chrono::file_clock::from_sys(when), ignored_);
        }
    }
    halvern::Result<> write_at(Instant when, std::shared_ptr<SessionBackend> store, std::string id, std::string payload,
                               bool as_new, std::optional<halvern::json::Value> user = std::nullopt) {
        // The write runs under the frozen clock and the file dates are set afterwards. The file
        // store therefore sees the same time of write that the other stores record.
        auto written = at(when, write(std::move(store), std::move(id), std::move(payload), as_new, std::move(user)));
        touch(when);
        return written;
    }

    static Task<halvern::Result<>> write(std::shared_ptr<SessionBackend> store, std::string id, std::string payload,
                                         bool as_new, std::optional<halvern::json::Value> user = std::nullopt) {
        // Every write carries the same agent and address and only the user key varies, which
        // destroy_others and the database row test rely on.
        SessionMetadata metadata{.user_agent = "agent", .user_key = std::move(user), .ip_address = "127.0.0.1"};
        co_return co_await store->write(std::move(id), std::move(payload), kLifetime, std::move(metadata), as_new);
    }
    static Task<halvern::Result<std::optional<std::string>>> read(std::shared_ptr<SessionBackend> store, std::string id) {
        co_return co_await store->read(std::move(id), kLifetime);
    }

    halvern::testkit::TempDir files_;
    std::error_code ignored_;
    // A fixed midnight instant, so every time in these tests is an offset from one known value.
    const Instant t0_ = Instant(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1).time_since_epoch());
};

TEST_F(SessionStores, ExpireJustPastTheLifetimeAndNeverResurrect) {
    for (Store& store : stores()) {
        SCOPED_TRACE(store.name);
        auto backend = store.backend;
        // Without write-as-new, a session not stored is not written.
        ASSERT_TRUE(write_at(t0_, backend, kId, "{}", false));
        EXPECT_EQ(*at(t0_, read(backend, kId)), std::nullopt);

        ASSERT_TRUE(write_at(t0_, backend, kId, R"({"a":1})", true));
        ASSERT_TRUE(write_at(t0_, backend, kId, R"({"a":2})", false));
        // The second write updates the first, and expiry includes the lifetime itself. A read
        // exactly 7200 s after the write returns {"a":2}, and one second later it returns nothing.
        EXPECT_EQ(*at(t0_ + kLifetime, read(backend, kId)), R"({"a":2})");
        EXPECT_EQ(*at(t0_ + kLifetime + 1s, read(backend, kId)), std::nullopt);

        ASSERT_TRUE(write_at(t0_, backend, kOther, "{}", true));
        // Cleaning one hour in keeps kOther, while cleaning past the lifetime removes it. A later
        // write without write-as-new doesn't bring it back, even when read at t0_, where it would
        // not yet have expired.
        ASSERT_TRUE(at(t0_ + 1h, backend->clean_expired(kLifetime)));
        EXPECT_TRUE(at(t0_ + 1h, read(backend, kOther))->has_value());
        ASSERT_TRUE(at(t0_ + kLifetime + 1s, backend->clean_expired(kLifetime)));
        ASSERT_TRUE(write_at(t0_ + kLifetime + 1s, backend, kOther, "{}", false));
        EXPECT_EQ(*at(t0_, read(backend, kOther)), std::nullopt);

        ASSERT_TRUE(write_at(t0_, backend, kId, "{}", true));
        // Destroying an already destroyed session still succeeds, and the non-new write after it
        // doesn't recreate it.
        ASSERT_TRUE(at(t0_, backend->destroy(kId)));
        ASSERT_TRUE(at(t0_, backend->destroy(kId)));
        ASSERT_TRUE(write_at(t0_, backend, kId, "{}", false));
        EXPECT_EQ(*at(t0_, read(backend, kId)), std::nullopt);
    }
}

TEST_F(SessionStores, DestroyOthersSparesTheCurrentSessionAndOtherUsers) {
    const std::string third = std::string(39, 'c') + "3";
    for (Store& store : stores()) {
        SCOPED_TRACE(store.name);
        auto backend = store.backend;
        // kId and kOther belong to user 7, third to user 8. Destroying user 7's other sessions
        // while keeping kId removes only kOther, in the stores that record users.
        ASSERT_TRUE(write_at(t0_, backend, kId, "mine", true, halvern::json::Value(7)));
        ASSERT_TRUE(write_at(t0_, backend, kOther, "other device", true, halvern::json::Value(7)));
        ASSERT_TRUE(write_at(t0_, backend, third, "someone else", true, halvern::json::Value(8)));
        ASSERT_TRUE(at(t0_, backend->destroy_others(halvern::json::Value(7), kId)));
        EXPECT_TRUE(at(t0_, read(backend, kId))->has_value());
        EXPECT_TRUE(at(t0_, read(backend, third))->has_value());
        // The file store records no users, so it keeps every session.
        EXPECT_EQ(at(t0_, read(backend, kOther))->has_value(), store.name == "file");
    }
}

TEST_F(SessionStores, FileStoreKeepsDotFilesAndClearsStaleTemporaries) {
    auto store = std::make_shared<halvern::session::store::FileStore>(files_.path() / "sessions");
    ASSERT_TRUE(write_at(t0_, store, kId, "{}", true));
    // Adds a plain dot file and a temporary ending in .tmp, both dated t0_. Cleaning past the
    // lifetime removes the temporary and the expired session but keeps .gitignore.
    for (const char* name : {".gitignore", ".old.1.2.tmp"}) std::ofstream(files_.path() / "sessions" / name) << "x";
    touch(t0_);
    ASSERT_TRUE(at(t0_ + kLifetime + 1s, store->clean_expired(kLifetime)));
    EXPECT_TRUE(std::filesystem::exists(files_.path() / "sessions" / ".gitignore"));
    EXPECT_FALSE(std::filesystem::exists(files_.path() / "sessions" / ".old.1.2.tmp"));
    EXPECT_FALSE(std::filesystem::exists(files_.path() / "sessions" / kId));
    // An id that isn't one of ours never becomes a path.
    EXPECT_EQ(*at(t0_, read(store, "../../etc/passwd")), std::nullopt);
    // Writing under a path-like id fails outright rather than being silently dropped like the read
    // above.
    EXPECT_FALSE(write_at(t0_, store, "../escape", "{}", true));
}

// Session files name who is signed in: the folders the store makes and the files it writes are
// their owner's alone, whatever the umask lets through; a folder that exists keeps its mode.
TEST_F(SessionStores, FileStoreWritesForItsOwnerAlone) {
    namespace fs = std::filesystem;
    // Three folder levels that don't exist yet, so the store has to create each of them.
    const fs::path sessions = files_.path() / "storage" / "framework" / "sessions";
    auto store = std::make_shared<halvern::session::store::FileStore>(sessions);
    // A umask of 022 would leave group and others read access on new files. It is restored before
    // the assertion, so a failed write doesn't leave the changed mask for later tests.
    const mode_t umask_before = ::umask(022);
    auto written = write_at(t0_, store, kId, "{}", true);
    ::umask(umask_before);
    ASSERT_TRUE(written) << written.error().to_string();
    const fs::perms owner = fs::perms::owner_read | fs::perms::owner_write;
    // The file is 0600 and each folder the store created is 0700, whatever the umask allowed.
    EXPECT_EQ(fs::status(sessions / kId).permissions() & fs::perms::all, owner);
    for (const fs::path& folder : {sessions, sessions.parent_path(), sessions.parent_path().parent_path()}) {
        SCOPED_TRACE(folder.string());
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    }

    // Widens the now existing folder to 0750. The next write keeps that mode, while its new file
    // is still 0600.
    fs::permissions(sessions, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    ASSERT_TRUE(write_at(t0_, store, kOther, "{}", true));
    EXPECT_EQ(fs::status(sessions / kOther).permissions() & fs::perms::all, owner);
    EXPECT_EQ(fs::status(sessions).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST_F(SessionStores, DatabaseRowsCarryTheMetadata) {
    auto store = std::make_shared<halvern::session::database::DatabaseStore>(database_, std::nullopt, "sessions");
    ASSERT_TRUE(write_at(t0_, store, kId, "payload", true, halvern::json::Value(1)));
    // Reads ip_address straight from the table for user_id 1, outside the store, to show that the
    // metadata reached the row.
    auto row = at(t0_, [](std::shared_ptr<halvern::db::DatabaseManager> db) -> Task<halvern::Result<std::optional<std::string>>> {
        auto handle = db->default_connection();
        auto query = handle->table("sessions").filter(halvern::db::builder::expr::col("user_id").eq(1)).value<std::string>(
            "ip_address");
        co_return co_await std::move(query);
    }(database_));
    ASSERT_TRUE(row) << row.error().to_string();
    EXPECT_EQ(*row, "127.0.0.1");

    using halvern::session::database::user_key_value;
    using Kind = halvern::db::neutral::value::Kind;
    // The user key's database kind follows the JSON value. An integer is big_integer, while
    // 18446744073709551615 is past the signed 64-bit range and becomes unsigned_integer. A
    // UUID-shaped string becomes uuid, and any other string or a boolean becomes text.
    EXPECT_EQ(user_key_value(halvern::json::Value(7)).kind(), Kind::big_integer);
    EXPECT_EQ(user_key_value(*halvern::json::parse("18446744073709551615")).kind(), Kind::unsigned_integer);
    EXPECT_EQ(user_key_value(halvern::json::Value("0191b8a0-7c4e-7000-8000-000000000001")).kind(), Kind::uuid);
    EXPECT_EQ(user_key_value(halvern::json::Value("ann")).kind(), Kind::text);
    EXPECT_EQ(user_key_value(halvern::json::Value(true)).kind(), Kind::text);
}

TEST(SessionMetadataText, UserAgentKeepsFiveHundredCharacters) {
    using halvern::session::store::user_agent_text;
    EXPECT_EQ(user_agent_text(std::nullopt), std::nullopt);
    // An absent agent stays absent, and 600 characters are cut to the first 500.
    EXPECT_EQ(user_agent_text(std::string(600, 'x')), std::string(500, 'x'));
    EXPECT_EQ(user_agent_text(std::string(499, 'x') + "\xc3\xa9\xc3\xa9"), std::string(499, 'x') + "\xc3\xa9");
    EXPECT_EQ(user_agent_text("a\xff"), "a\xef\xbf\xbd");
}

TEST(SessionExpiry, OlderThanCountsFromTheApplicationClock) {
    halvern::testkit::App app;
    const Instant now = Instant(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1).time_since_epoch());
    app.freeze_at(now);
    // The checks run inside the app so that older_than reads its frozen clock. Exactly 120 minutes
    // back is not older and 121 minutes is, while an hour ahead is not older either.
    app.sync([&] {
        using halvern::session::store::older_than;
        EXPECT_FALSE(older_than(now - 119min, 120min));
        EXPECT_FALSE(older_than(now - 120min, 120min));
        EXPECT_TRUE(older_than(now - 121min, 120min));
        EXPECT_FALSE(older_than(now + 1h, 120min));
    });
}

}  // namespace
