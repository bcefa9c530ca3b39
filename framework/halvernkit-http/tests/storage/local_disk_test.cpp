/*
 * Tests the local filesystem disk. A write goes to a hidden `.halvern-storage-` file in the target
 * directory and replaces the target only once the body ends. A failed or dropped write removes
 * that file and leaves any old file in place. Reads stream from the range start in chunks of at
 * most 64 KiB. Directories, files under a file and links that leave the root read as missing. The
 * fixture's `write` and `read` helpers each run one coroutine on its `App` against a disk rooted
 * two levels below a temporary directory.
 */
#include "storage/support/files.hpp"
#include "storage/support/streams.hpp"

#include <halvern/storage/disk.hpp>
#include <halvern/storage/error.hpp>
#include <halvern/storage/local.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <gtest/gtest.h>


namespace {

namespace storage = halvern::storage;
using storage_tests::drain;
using storage_tests::file_text;
using storage_tests::write_file;
using storage_tests::scripted;
using storage_tests::ScriptedStream;
using halvern::task::Task;

// The names in `directory` that a write left unpublished.
std::vector<std::string> unpublished(const std::filesystem::path& directory) {
    // A directory that does not exist yet gives an empty list, so callers can check before any
    // write has created it.
    std::vector<std::string> names;
    if (!std::filesystem::exists(directory)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with(".halvern-storage-")) names.push_back(name);
    }
    return names;
}

class LocalDiskTest : public ::testing::Test {
protected:
    halvern::testkit::TempDir temp;
    // Neither level exists at first, so the first write has to create the root itself as well as
    // the file's own directories.
    std::filesystem::path root = temp / "deep/root";
    storage::Disk disk{storage::DiskBackend(std::make_shared<const storage::LocalDisk>(root, std::nullopt, false))};
    halvern::testkit::App app;

    halvern::Result<> write(std::string path, storage::ByteStream body) {
        return app.run([](const storage::Disk& d, std::string p, storage::ByteStream b) -> Task<halvern::Result<>> {
            co_return co_await d.write(std::move(p), std::move(b));
        }(disk, std::move(path), std::move(body)));
    }
    // When `sizes` is given, `drain` records the size of each chunk the body yields. Null collects
    // nothing.
    std::string read(std::string path, std::optional<std::string> range = {}, std::vector<std::size_t>* sizes = nullptr) {
        return app.run([](const storage::Disk& d, std::string p, std::optional<std::string> r,
                          std::vector<std::size_t>* s) -> Task<std::string> {
            auto file = co_await storage::backend::read(*d.direct(), std::move(p), std::move(r));
            if (!file) co_return "<error: " + file.error().to_string() + ">";
            std::string body = co_await drain(file->body, s);
            co_return std::to_string(file->metadata.size) + ":" + body;
        }(disk, std::move(path), std::move(range), sizes));
    }
};

TEST_F(LocalDiskTest, AWriteMakesTheRootAndTheLevelsAndShowsOnlyTheOldFileUntilItCommits) {
    ASSERT_TRUE(write("a/b/c.txt", scripted({"old"})));
    EXPECT_EQ(file_text(root / "a/b/c.txt"), "old");
    std::vector<std::string> seen;
    // Runs as the body hands out reads. At read 1 the write is mid-body, so it records what the
    // target holds then and how many temporary files exist.
    auto watch = [&](std::size_t read) {
        if (read == 1) {
            seen.push_back(file_text(root / "a/b/c.txt"));
            seen.push_back(std::to_string(unpublished(root / "a/b").size()));
        }
    };
    ASSERT_TRUE(write("a/b/c.txt", scripted({"new ", "contents"}, ScriptedStream::End::done, watch)));
    // Mid-write the target still holds "old" and exactly one temporary file exists beside it.
    EXPECT_EQ(seen, (std::vector<std::string>{"old", "1"}));
    EXPECT_EQ(file_text(root / "a/b/c.txt"), "new contents");
    EXPECT_TRUE(unpublished(root / "a/b").empty());
}

TEST_F(LocalDiskTest, AFailingBodyKeepsTheOldFileAndLeavesNoTemporaryFile) {
    ASSERT_TRUE(write("x.txt", scripted({"kept"})));
    // The body yields "half" and then fails, so the write errors and the temporary file it started
    // must go.
    auto failed = write("x.txt", scripted({"half"}, ScriptedStream::End::fail));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "can't write `" + (root / "x.txt").string() + "`: the body broke off");
    EXPECT_EQ(file_text(root / "x.txt"), "kept");
    EXPECT_TRUE(unpublished(root).empty());
}

TEST_F(LocalDiskTest, ADroppedWriteLeavesNoTemporaryFile) {
    std::size_t left = app.run([](const storage::Disk& d, std::filesystem::path r, storage::ByteStream body) -> Task<std::size_t> {
        // The body stalls after its first chunk, so the spawned write stays mid-body until
        // aborted.
        auto handle = halvern::task::spawn(d.write("y.txt", std::move(body)));
        while (unpublished(r).empty()) co_await halvern::task::sleep_for(std::chrono::milliseconds(5));
        handle.abort();
        (void)co_await handle.join();
        // The removal runs on the blocking pool after the drop: wait for it, however long.
        for (int i = 0; i < 2000 && !unpublished(r).empty(); ++i) co_await halvern::task::sleep_for(std::chrono::milliseconds(5));
        co_return unpublished(r).size();
    }(disk, root, scripted({"part"}, ScriptedStream::End::stall)));
    EXPECT_EQ(left, 0u);
    EXPECT_FALSE(std::filesystem::exists(root / "y.txt"));
}

TEST_F(LocalDiskTest, ReadsFromTheRangeStartInChunksOfAtMost64KiB) {
    // 65537 is one byte over 64 KiB, so a whole read needs at least two chunks. The 'A' at offset
    // 100 marks where a range starts.
    std::string big(65537, 'x');
    big[100] = 'A';
    write_file(root / "big.bin", big);
    std::vector<std::size_t> sizes;
    std::string whole = read("big.bin", std::nullopt, &sizes);
    EXPECT_EQ(whole, "65537:" + big);
    ASSERT_GE(sizes.size(), 2u);
    for (std::size_t size : sizes) EXPECT_LE(size, 65536u);
    // A range is served from its start to the end of the file, not just to its end:
    // `bytes=100-199` yields everything from offset 100, with the file's full size.
    EXPECT_EQ(read("big.bin", "bytes=100-199"), "65537:" + big.substr(100));
    // A start past the end (70000 > 65537) falls back to the whole file.
    EXPECT_EQ(read("big.bin", "bytes=70000-"), "65537:" + big);
}

TEST_F(LocalDiskTest, ADirectoryOrALinkOutOfTheRootIsAMissingFileAndNothingOutsideIsTouched) {
    std::filesystem::path elsewhere = temp / "elsewhere";
    write_file(elsewhere / "secret.txt", "secret");
    write_file(root / "dir/file.txt", "in");
    std::filesystem::create_directory_symlink(elsewhere, root / "out");
    std::filesystem::create_symlink("../../elsewhere/secret.txt", root / "up.txt");
    std::filesystem::create_symlink("dir/file.txt", root / "inside.txt");
    // Cases are a directory, a file behind a directory link out of the root, a relative link
    // escaping the root, a plain missing file and a path under a regular file. Each must read as
    // missing, both through `read` and `metadata`.
    for (std::string path : {"dir", "out/secret.txt", "up.txt", "missing.txt", "dir/file.txt/x"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(read(path), "<error: the file `" + path + "` doesn't exist>");
        auto metadata = app.run([](const storage::Disk& d, std::string p) -> Task<halvern::Result<storage::StoredMetadata>> {
            co_return co_await d.metadata(std::move(p));
        }(disk, path));
        ASSERT_FALSE(metadata);
        EXPECT_TRUE(storage::error::is_not_found(metadata.error()));
    }
    // A link that stays inside the root is followed normally.
    EXPECT_EQ(read("inside.txt"), "2:in");
    // Writing through the outward directory link must be refused as not found, without creating
    // anything there.
    auto refused = write("out/new.txt", scripted({"x"}));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(storage::error::is_not_found(refused.error())) << refused.error().to_string();
    // Only the original file remains in the outside directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere), {}), 1);
    EXPECT_EQ(file_text(elsewhere / "secret.txt"), "secret");
}

TEST_F(LocalDiskTest, MetadataGuessesTheMediaTypeFromTheExtension) {
    write_file(root / "a.txt", "0123456789");
    // No extension, so no media type can be guessed.
    write_file(root / "b", "x");
    auto facts = [&](std::string path) {
        return app.run([](const storage::Disk& d, std::string p) -> Task<storage::StoredMetadata> {
            co_return (co_await d.metadata(std::move(p))).value();
        }(disk, std::move(path)));
    };
    storage::StoredMetadata text = facts("a.txt");
    EXPECT_EQ(text.media_type, "text/plain");
    EXPECT_EQ(text.size, 10u);
    EXPECT_TRUE(text.last_modified);
    EXPECT_EQ(facts("b").media_type, std::nullopt);
}

TEST(StorageUlid, Is26CrockfordCharactersAndNewEachTime) {
    std::string a = storage::local::new_ulid();
    std::string b = storage::local::new_ulid();
    EXPECT_EQ(a.size(), 26u);
    EXPECT_NE(a, b);
    // Only Crockford base32 characters appear: digits and uppercase letters without I, L, O and U.
    EXPECT_EQ(a.find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), std::string::npos);
    // 26 characters hold 130 bits for a 128-bit value, so the first character carries at most 3
    // bits and cannot exceed '7'.
    EXPECT_LE(a[0], '7');
}

}  // namespace
