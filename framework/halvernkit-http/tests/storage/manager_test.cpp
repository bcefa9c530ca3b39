/*
 * Tests `StorageManager`, which turns a filesystems configuration into disks. A bad entry does not
 * stop `from_config`; its error surfaces only when that disk is asked for. Resolved disks are
 * built once and reused, and what a failed resolution built along the way is kept. The
 * read-through tests build local "primary" and "fallback" disks under a temporary base, plus
 * "outer" reading through "pair". They check what each fill mode copies, report or fail, and that
 * writes go to the innermost primary. A last test checks the byte limit of `read_to_bytes`.
 */
#include "storage/support/files.hpp"
#include "storage/support/streams.hpp"

#include <halvern/errors/error_handler.hpp>
#include <halvern/storage/disk.hpp>
#include <halvern/storage/error.hpp>
#include <halvern/storage/local.hpp>
#include <halvern/storage/manager.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <gtest/gtest.h>


namespace {

namespace storage = halvern::storage;
namespace fsconf = halvern::config::filesystems;
using halvern::task::Task;
using storage_tests::drain;
using storage_tests::file_text;
using storage_tests::write_file;
using storage_tests::scripted;

fsconf::Disk read_through_entry(std::string primary, std::string fallback, fsconf::ReadThroughMode mode = fsconf::ReadThroughMode::off) {
    return {fsconf::ReadThroughDisk{std::move(primary), std::move(fallback), mode}};
}

fsconf::Disk cloud_entry(std::string bucket, std::string endpoint, std::optional<std::string> url = {}) {
    // Every cloud entry gets the same fixed key and secret; only bucket, endpoint and optional
    // public URL vary.
    fsconf::CloudDiskSettings settings(std::move(bucket), std::move(endpoint), "key", "secret");
    settings.url = std::move(url);
    return {settings};
}

fsconf::Disk s3_entry(std::string bucket, std::string region, std::optional<std::string> endpoint = {}) {
    fsconf::S3Disk settings(std::move(bucket), std::move(region));
    settings.endpoint = std::move(endpoint);
    return {settings};
}

TEST(StorageManager, RefusesEachBadEntryByTheTable) {
    struct Case {
        std::string name;
        fsconf::Disk entry;
        std::string error;
    };
    const std::string invalid = "the disk configuration is invalid: ";
    // An empty error marks an entry that is not checked in the loop below. "cloud-url" is checked
    // separately because its message ends with a parser-dependent tail. "a" and "b" read through
    // each other, and the cycle is reported against "a".
    const std::vector<Case> cases = {
        {"empty", {fsconf::LocalDisk("")}, invalid + "the local disk's root is empty"},
        {"s3", s3_entry("b", "eu-west-1", "https://s3.test"), "unsupported storage operation: enable the `s3` feature to use S3 disks"},
        {"s3-region", s3_entry("b", ""), invalid + "S3 disks need a bucket and a region"},
        {"s3-ftp", s3_entry("b", "r", "ftp://s3.test"), invalid + "the S3 URL `ftp://s3.test` isn't an HTTP or HTTPS URL"},
        {"cloud-bucket", cloud_entry("", "https://store.test"), invalid + "Halvern Cloud disks need a bucket"},
        {"cloud-ftp", cloud_entry("b", "ftp://store.test"), invalid + "the Halvern Cloud URL `ftp://store.test` isn't an HTTP or HTTPS URL"},
        {"cloud-hostless", cloud_entry("b", "http:relative/path"), invalid + "the Halvern Cloud URL `http:relative/path` isn't an HTTP or HTTPS URL"},
        {"cloud-url", cloud_entry("b", "https://store.test", "https://cdn test"), ""},
        {"self", read_through_entry("self", "empty"), invalid + "read-through disk `self` reads through itself"},
        {"a", read_through_entry("b", "empty"), invalid + "read-through disk `a` reads through itself"},
        {"b", read_through_entry("a", "empty"), ""},
        {"lost", read_through_entry("empty-ok", "nowhere"), "disk `nowhere` isn't defined"},
        {"empty-ok", {fsconf::LocalDisk(".")}, ""},
    };
    fsconf::Filesystems filesystems;
    for (const auto& c : cases) filesystems.disk(c.name, c.entry);
    // The newline in the default name must come back escaped in the error message below.
    filesystems.default_ = "missing\n";
    // Construction succeeds despite the bad entries; each error appears only when that disk is
    // requested.
    auto manager = storage::StorageManager::from_config(filesystems, "/srv/app");
    for (const auto& c : cases) {
        if (c.error.empty()) continue;
        SCOPED_TRACE(c.name);
        auto disk = manager->disk(c.name);
        ASSERT_FALSE(disk);
        EXPECT_EQ(disk.error().to_string(), c.error);
        // The recorded source location is this test file, the call site of `disk()`, not a place
        // inside the library.
        EXPECT_EQ(std::string(disk.error().location()->file_name()), std::string(__FILE__));
    }
    auto url = manager->disk("cloud-url");
    ASSERT_FALSE(url);
    EXPECT_TRUE(url.error().to_string().starts_with(invalid + "the Halvern Cloud URL `https://cdn test` isn't valid: "));
    EXPECT_EQ(manager->default_disk().error().to_string(), "disk `missing\\n` isn't defined");
    // A quote in an unknown name is escaped as well.
    EXPECT_EQ(manager->disk("undefined\"").error().to_string(), "disk `undefined\\\"` isn't defined");
}

// "pair" fails on its undefined fallback, but the "local" disk built while resolving it stays
// cached. Later requests, including the default disk, return that same object.
TEST(StorageManager, BuildsEachDiskOnceAndKeepsWhatAFailedResolutionBuilt) {
    fsconf::Filesystems filesystems;
    filesystems.disk("pair", read_through_entry("local", "nowhere"));
    filesystems.disk("cloud", cloud_entry("media", "https://store.test"));
    auto manager = storage::StorageManager::from_config(filesystems, "/srv/app");
    ASSERT_FALSE(manager->disk("pair"));
    auto local = manager->disk("local");
    ASSERT_TRUE(local);
    EXPECT_EQ(*local, *manager->disk("local"));
    EXPECT_EQ(manager->default_disk().value(), *local);
    const auto* backend = std::get_if<std::shared_ptr<const storage::LocalDisk>>((*local)->direct());
    ASSERT_NE(backend, nullptr);
    // A relative local root sits under the base path given to `from_config`.
    EXPECT_EQ((*backend)->root_path(), std::filesystem::path("/srv/app/storage/app/private"));
    // The cloud disk is the second alternative of the backend variant.
    EXPECT_EQ((*manager->disk("cloud"))->direct()->index(), 1u);
}

// Three local disks, "primary" reading through to "fallback", under a temporary base.
class ReadThroughTest : public ::testing::Test {
protected:
    halvern::testkit::TempDir base;
    std::shared_ptr<halvern::errors::ErrorHandler> handler = std::make_shared<halvern::errors::ErrorHandler>();
    // Shared so the reporter lambda can keep appending after `app()` returns.
    std::shared_ptr<std::vector<std::string>> reported = std::make_shared<std::vector<std::string>>();

    // Builds a fresh manager on each call and keeps it in `manager`, so tests can also ask it for
    // "outer". Clearing `disks` first drops any entries the configuration starts with.
    std::shared_ptr<const storage::Disk> pair(fsconf::ReadThroughMode mode) {
        fsconf::Filesystems filesystems;
        filesystems.disks.clear();
        filesystems.disk("primary", {fsconf::LocalDisk("primary")});
        filesystems.disk("fallback", {fsconf::LocalDisk("fallback")});
        filesystems.disk("outer", read_through_entry("pair", "fallback"));
        filesystems.disk("pair", read_through_entry("primary", "fallback", mode));
        manager = storage::StorageManager::from_config(filesystems, base.path());
        return manager->disk("pair").value();
    }
    halvern::testkit::App app() {
        // Errors the application reports, rather than returns, end up as strings in `reported`.
        handler->add_reporter([list = reported](const halvern::error::Error& error) { list->push_back(error.to_string()); });
        return halvern::testkit::App(halvern::testkit::AppParts{.error_handler = handler});
    }
    std::string read(const halvern::testkit::App& app, const storage::Disk& disk, std::string path) {
        return app.run([](const storage::Disk& d, std::string p) -> Task<std::string> {
            // Uses `Disk::read`, not the backend, so read-through and filling apply.
            auto file = co_await d.read(std::move(p));
            if (!file) co_return "<error: " + file.error().to_string() + ">";
            co_return co_await drain(file->body);
        }(disk, std::move(path)));
    }

    std::shared_ptr<storage::StorageManager> manager;
};

TEST_F(ReadThroughTest, EachModeServesTheFallbacksFileAndFillsThePrimaryAsItSays) {
    struct Case {
        fsconf::ReadThroughMode mode;
        bool filled;
    };
    for (const Case c : {Case{fsconf::ReadThroughMode::off, false}, Case{fsconf::ReadThroughMode::fill, true},
                         Case{fsconf::ReadThroughMode::fill_strict, true}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        // The primary is wiped each round so a fill from an earlier mode cannot make a later one
        // look filled.
        std::filesystem::remove_all(base / "primary");
        write_file(base / "fallback/a/b.txt", "from the fallback");
        auto disk = pair(c.mode);
        auto application = app();
        EXPECT_EQ(read(application, *disk, "a/b.txt"), "from the fallback");
        EXPECT_EQ(std::filesystem::exists(base / "primary/a/b.txt"), c.filled);
        if (c.filled) {
            EXPECT_EQ(file_text(base / "primary/a/b.txt"), "from the fallback");
        }
        // A file in neither disk stays not found in every mode.
        EXPECT_EQ(read(application, *disk, "nowhere.txt"), "<error: the file `nowhere.txt` doesn't exist>");
    }
}

TEST_F(ReadThroughTest, AFailedFillIsReportedUnderFillAndFailsTheReadUnderFillStrict) {
    write_file(base / "fallback/a.txt", "fallback");
    write_file(base / "primary/a.txt/keep", "a directory where the file would go");
    write_file(base / "fallback/b.txt", "b");
    auto application = app();
    auto lenient = pair(fsconf::ReadThroughMode::fill);
    // The primary holds a directory at "a.txt": its read misses (not a file), its write fails.
    EXPECT_EQ(read(application, *lenient, "a.txt"), "fallback");
    // Under `fill` the failed copy is only reported, once, and the read still succeeds.
    ASSERT_EQ(reported->size(), 1u);
    EXPECT_TRUE(reported->front().starts_with("can't write `")) << reported->front();
    auto strict = pair(fsconf::ReadThroughMode::fill_strict);
    // Under `fill_strict` the same failed copy fails the read with the write error.
    EXPECT_TRUE(read(application, *strict, "a.txt").starts_with("<error: can't write `"));
}

TEST_F(ReadThroughTest, WritesLandInTheInnermostPrimaryAndABadPathReadsNoBody) {
    auto application = app();
    pair(fsconf::ReadThroughMode::off);
    // "outer" reads through "pair", which reads through "primary", giving two levels.
    auto outer = manager->disk("outer").value();
    auto written = application.run([](const storage::Disk& d, storage::ByteStream body) -> Task<halvern::Result<>> {
        co_return co_await d.write("w/x.txt", std::move(body));
    }(*outer, scripted({"written"})));
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_EQ(file_text(base / "primary/w/x.txt"), "written");
    // The write went to "primary" only; the fallback gained no directory.
    EXPECT_FALSE(std::filesystem::exists(base / "fallback/w"));
    EXPECT_EQ(read(application, *outer, "w/x.txt"), "written");
    // A bad path reaches no disk and reads no body.
    auto reads = std::make_shared<int>(0);
    // Counts every read of the body, so the check below can show that none happened.
    auto body = scripted({"never"}, storage_tests::ScriptedStream::End::done, [reads](std::size_t) { ++*reads; });
    auto refused = application.run([](const storage::Disk& d, storage::ByteStream b) -> Task<halvern::Result<>> {
        co_return co_await d.write("../x", std::move(b));
    }(*outer, std::move(body)));
    ASSERT_FALSE(refused);
    // The path is refused before any disk or body is touched.
    EXPECT_EQ(refused.error().to_string(), "the storage path `../x` is invalid: parent traversal is forbidden");
    EXPECT_EQ(*reads, 0);
}

TEST(StorageReadToBytes, AllowsExactlyTheLimitAndRefusesOneByteLessBeforeReading) {
    halvern::testkit::TempDir base;
    write_file(base / "ten.txt", "0123456789");
    storage::Disk disk{storage::DiskBackend(std::make_shared<const storage::LocalDisk>(base.path(), std::nullopt, false))};
    halvern::testkit::App app;
    // Each call reads the ten-byte file with a different byte limit.
    auto bytes = [&](std::uint64_t limit) {
        return app.run([](const storage::Disk& d, std::uint64_t l) -> Task<halvern::Result<std::string>> {
            co_return co_await d.read_to_bytes("ten.txt", l);
        }(disk, limit));
    };
    // A limit equal to the size is allowed.
    EXPECT_EQ(bytes(10).value(), "0123456789");
    auto over = bytes(9);
    ASSERT_FALSE(over);
    // `find_cause` digs the `TooLarge` error out of the cause chain; the message quotes the limit,
    // not the file size.
    ASSERT_NE(over.error().find_cause<storage::error::TooLarge>(), nullptr);
    EXPECT_EQ(over.error().to_string(), "the stored file is larger than the 9-byte read limit");
}

}  // namespace
