#include <halvern/config/filesystems.hpp>
#include <halvern/storage/error.hpp>
#include <halvern/storage/path.hpp>
#include <halvern/storage/stored_file.hpp>
#include <halvern/storage/web.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <gtest/gtest.h>

namespace {

namespace storage = halvern::storage;
namespace fsconf = halvern::config::filesystems;
using storage::web::ByteRange;

constexpr std::string_view kRelative = "storage paths must be relative and contain no control characters or backslashes";

TEST(StoragePaths, NormalizeOrRefuseByTheTable) {
    struct Case {
        std::string path;
        std::string normalized;  // empty: refused with `reason`
        std::string_view reason;
    };
    const std::vector<Case> cases = {
        {"a.txt", "a.txt", ""},
        {"a//b/./c/", "a/b/c", ""},
        {"./a", "a", ""},
        {".../x..y", ".../x..y", ""},
        {"", "", "an object path is required"},
        {".", "", "an object path is required"},
        {"./", "", "an object path is required"},
        {"a/..", "", "parent traversal is forbidden"},
        {"a/../a", "", "parent traversal is forbidden"},
        {"/a", "", kRelative},
        {"a\\b", "", kRelative},
        {"a\tb", "", kRelative},
        {"a\xC2\x85" "b", "", kRelative},
        {".halvern-storage-x", "", "the `.halvern-storage-` prefix is reserved for unpublished writes"},
        {"a/b/.halvern-storage-01", "", "the `.halvern-storage-` prefix is reserved for unpublished writes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto normalized = storage::path::normalize(c.path);
        if (c.normalized.empty()) {
            ASSERT_FALSE(normalized);
            const auto* invalid = normalized.error().find_cause<storage::error::InvalidPath>();
            ASSERT_NE(invalid, nullptr);
            EXPECT_EQ(invalid->reason, c.reason);
            EXPECT_EQ(invalid->path, c.path);
        } else {
            ASSERT_TRUE(normalized) << normalized.error().to_string();
            EXPECT_EQ(*normalized, c.normalized);
        }
    }
}

TEST(StoragePaths, ErrorsEscapeThePathAndKeepTheirStatus) {
    auto missing = storage::error::not_found("a\"b\nc");
    EXPECT_EQ(missing.to_string(), "the file `a\\\"b\\nc` doesn't exist");
    EXPECT_EQ(missing.status(), 500);
    EXPECT_TRUE(storage::error::is_not_found(missing));
    EXPECT_TRUE(storage::error::is_not_found(halvern::error::Error(missing).context("can't read `x`")));
    EXPECT_EQ(storage::error::too_large(512).to_string(), "the stored file is larger than the 512-byte read limit");
    EXPECT_EQ(storage::unsupported_operation("enable the `s3` feature to use S3 disks").to_string(),
              "unsupported storage operation: enable the `s3` feature to use S3 disks");
    EXPECT_FALSE(storage::error::is_not_found(storage::backend_failure(halvern::error::Error::msg("down"))));
    EXPECT_EQ(storage::backend_failure(halvern::error::Error::msg("down")).to_string(), "the storage backend failed: down");
}

TEST(StorageRanges, EvaluateByTheTable) {
    struct Case {
        std::string value;
        std::uint64_t size;
        ByteRange expected;
    };
    const std::vector<Case> cases = {
        {"bytes=0-4", 10, ByteRange::partial(0, 5)},
        {"bytes=-3", 10, ByteRange::partial(7, 3)},
        {"bytes=7-", 10, ByteRange::partial(7, 3)},
        {"bytes=8-100", 10, ByteRange::partial(8, 2)},
        {"bytes=-100", 10, ByteRange::partial(0, 10)},
        {"bytes=+2-+3", 10, ByteRange::partial(2, 2)},
        {"bytes=10-", 10, ByteRange::unsatisfiable()},
        {"bytes=abc-1", 10, ByteRange::unsatisfiable()},
        {"bytes=-0", 10, ByteRange::unsatisfiable()},
        {"bytes=-", 10, ByteRange::unsatisfiable()},
        {"bytes= -5", 10, ByteRange::unsatisfiable()},
        {"bytes=5-2", 10, ByteRange::unsatisfiable()},
        {"bytes=0-18446744073709551616", 10, ByteRange::unsatisfiable()},
        {"bytes=0-1,3-4", 10, ByteRange::whole()},
        {"items=0-4", 10, ByteRange::whole()},
        {"bytes=5", 10, ByteRange::whole()},
        {"BYTES=0-4", 10, ByteRange::whole()},
        {"bytes=0-0", 0, ByteRange::unsatisfiable()},
        {"bytes=-1", 0, ByteRange::unsatisfiable()},
        {"bytes=0", 0, ByteRange::whole()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value + " of " + std::to_string(c.size));
        EXPECT_EQ(storage::web::parse_range(c.value, c.size), c.expected);
    }
}

fsconf::Filesystems mounted(std::vector<std::pair<std::string, std::string>> mounts) {
    fsconf::Filesystems filesystems;
    filesystems.disks.clear();
    for (auto& [name, mount] : mounts) filesystems.disk(name, {fsconf::LocalDisk("disks/" + name).with_url(mount)});
    return filesystems;
}

TEST(StorageMounts, TheStartUpCheckNamesEachBadMountByTheTable) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> mounts;
        std::vector<std::string> problems;
    };
    const std::string plain = "needs a non-root URL mount with plain path segments";
    const std::vector<Case> cases = {
        {"the defaults", {{"local", "/storage/private/local"}, {"public", "/storage"}}, {}},
        {"a trailing slash", {{"a", "/storage"}, {"b", "/storage/"}}, {"storage disk `b` " + plain}},
        {"twice", {{"a", "/files"}, {"b", "/files"}}, {"storage URL mount `/files` is configured more than once"}},
        {"a dot segment", {{"a", "/files/./x"}}, {"storage disk `a` " + plain}},
        {"a brace", {{"a", "/files/a{b}"}}, {"storage disk `a` " + plain}},
        {"the root", {{"a", "/"}}, {"storage disk `a` " + plain}},
        {"relative", {{"a", "files"}}, {"storage disk `a` " + plain}},
        {"an escape", {{"a", "/fi%6Ces"}}, {"storage disk `a` " + plain}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(storage::web::check_url_mounts(mounted(c.mounts), "/srv/app"), c.problems);
    }
}

TEST(StorageMounts, AMountedRootThatHoldsTheBasePathIsRefusedAndAnUnmountedOneIsNot) {
    halvern::testkit::TempDir base;
    fsconf::Filesystems filesystems;
    filesystems.disk("everything", {fsconf::LocalDisk(".").with_url("/everything")});
    filesystems.disk("above", {fsconf::LocalDisk(base.path().parent_path()).with_url("/above")});
    filesystems.disk("unmounted", {fsconf::LocalDisk(".")});
    EXPECT_EQ(storage::web::check_url_mounts(filesystems, base.path()),
              (std::vector<std::string>{
                  "storage disk `above` is mounted at `/above`, but its root holds the application's base path",
                  "storage disk `everything` is mounted at `/everything`, but its root holds the application's base path",
              }));
}

TEST(StorageMounts, TheLongestMountThatTheRequestPathContinuesWithASlashWins) {
    fsconf::Filesystems filesystems;  // "/storage" (public) and "/storage/private/local" (local)
    struct Case {
        std::string path;
        std::optional<std::string> disk;
        std::size_t length = 0;
    };
    const std::vector<Case> cases = {
        {"/storage/a.txt", "public", 8},
        {"/storage/private/local/a.txt", "local", 22},
        {"/storage/private/a.txt", "public", 8},
        {"/storage/", "public", 8},
        {"/storage", std::nullopt},
        {"/storagex/a", std::nullopt},
        {"/other", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto mount = storage::web::find_local_mount(filesystems, c.path);
        ASSERT_EQ(mount.has_value(), c.disk.has_value());
        if (!mount) continue;
        EXPECT_EQ(mount->disk_name, *c.disk);
        EXPECT_EQ(mount->length, c.length);
    }
}

}  // namespace
