#include "storage/support/streams.hpp"

#include <halvern/storage/bucket.hpp>
#include <halvern/storage/disk.hpp>
#include <halvern/storage/error.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace storage = halvern::storage;
using halvern::task::Task;
using storage_tests::drain;
using storage_tests::scripted;

// s3rver on 127.0.0.1 and a port of its own choosing, its data in a temporary folder, with the
// bucket "media"; stopped by its pid.
class S3rver {
public:
    S3rver() {
#ifdef HALVERN_S3RVER
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string directory = data_.path().string();
        const char* argv[] = {HALVERN_NODE, HALVERN_S3RVER, "-d", directory.c_str(), "-a", "127.0.0.1", "-p", "0",
                              "--silent", "--configure-bucket", "media", nullptr};
        if (posix_spawn(&pid_, HALVERN_NODE, &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        FILE* out = ::fdopen(fds[0], "r");
        char line[256];
        // "S3rver listening on 127.0.0.1:PORT"
        while (pid_ > 0 && std::fgets(line, sizeof line, out) != nullptr) {
            std::string text(line);
            auto at = text.find("127.0.0.1:");
            if (at != std::string::npos) {
                port_ = std::atoi(text.c_str() + at + 10);
                break;
            }
        }
        std::fclose(out);
#endif
    }
    ~S3rver() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int port() const noexcept { return port_; }

private:
    halvern::testkit::TempDir data_;
    pid_t pid_ = -1;
    int port_ = 0;
};

class S3rverBucketTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (server.port() == 0) GTEST_SKIP() << "s3rver isn't installed (the build's npm packages)";
    }

    S3rver server;
    halvern::testkit::App app;
    storage::Disk disk{storage::DiskBackend(std::make_shared<const storage::BucketDisk>(storage::halvern_cloud::Client(
        {"media", "http://127.0.0.1:" + std::to_string(server.port()), "us-east-1", "S3RVER", "S3RVER", std::nullopt})))};

    halvern::Result<> write(std::string key, std::string bytes) {
        return app.run([](const storage::Disk& d, std::string k, storage::ByteStream b) -> Task<halvern::Result<>> {
            co_return co_await d.write(std::move(k), std::move(b));
        }(disk, std::move(key), scripted({std::move(bytes)})));
    }
    std::string read(std::string key, std::optional<std::string> range = {}) {
        return app.run([](const storage::Disk& d, std::string k, std::optional<std::string> r) -> Task<std::string> {
            auto file = co_await storage::backend::read(*d.direct(), std::move(k), std::move(r));
            if (!file) co_return "<error: " + file.error().to_string() + ">";
            std::string body = co_await drain(file->body);
            co_return std::to_string(file->metadata.size) + " " + file->metadata.media_type.value_or("-") + ":" + body;
        }(disk, std::move(key), std::move(range)));
    }
};

TEST_F(S3rverBucketTest, StoresAndReadsObjectsWithOnePutOrInParts) {
    ASSERT_TRUE(write("dir/a b+c.txt", "0123456789"));
    EXPECT_EQ(read("dir/a b+c.txt"), "10 text/plain:0123456789");
    EXPECT_EQ(read("dir/a b+c.txt", "bytes=5-"), "10 text/plain:56789");
    EXPECT_EQ(read("dir/a b+c.txt", "bytes=20-"), "10 text/plain:");
    auto metadata = app.run([](const storage::Disk& d) -> Task<halvern::Result<storage::StoredMetadata>> {
        co_return co_await d.metadata("dir/a b+c.txt");
    }(disk));
    ASSERT_TRUE(metadata) << metadata.error().to_string();
    EXPECT_EQ(metadata->size, 10u);
    EXPECT_TRUE(metadata->last_modified);

    std::string large(storage::bucket::kChunkSize + 1, 'L');
    large.front() = 'F';
    large.back() = 'Z';
    ASSERT_TRUE(write("large.bin", large));
    std::string read_back = read("large.bin");
    EXPECT_EQ(read_back.size(), std::string("8388609 application/octet-stream:").size() + large.size());
    EXPECT_TRUE(read_back.ends_with("LLZ"));
    EXPECT_EQ(read("large.bin", "bytes=-2"), "8388609 application/octet-stream:LZ");
}

TEST_F(S3rverBucketTest, AMissingObjectIsNotFoundAndAnInexactRangeIsRefused) {
    EXPECT_EQ(read("none.txt"), "<error: the file `none.txt` doesn't exist>");
    EXPECT_EQ(read("none.txt", "bytes=0-1"), "<error: the file `none.txt` doesn't exist>");
    ASSERT_TRUE(write("ten.txt", "0123456789"));
    // s3rver answers "bytes=0-0" with "bytes 0-9/10" and the whole object, which the disk refuses.
    EXPECT_EQ(read("ten.txt", "bytes=0-0"),
              "<error: can't read `halvern-cloud://media/ten.txt`: the storage backend failed: the bucket returned an "
              "unexpected byte range>");
    EXPECT_EQ(read("ten.txt", "bytes=2-3"), "10 text/plain:23");
}

}  // namespace
