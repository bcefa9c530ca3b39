/*
 * Tests a bucket-backed disk against an in-process fake object store. The tests cover single-PUT
 * versus multipart writes, the part limit, abort-on-failure, version-pinned ranged reads and the
 * store's error answers. Each test gets a fresh `FakeStore` and `App` from the fixture, and
 * `disk()` builds a new `BucketDisk` over a client made from the store's settings. The `write` and
 * `read` helpers run one coroutine to completion on the app. Afterwards `count` and the store's
 * counters (`puts`, `aborts`, `bad_signatures`, `part_sizes`) show which requests the disk
 * actually sent.
 */
#include "storage/support/fake_store.hpp"
#include "storage/support/streams.hpp"

#include <halvern/storage/bucket.hpp>
#include <halvern/storage/disk.hpp>
#include <halvern/storage/error.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/testkit/sanitized.hpp>

#include <gtest/gtest.h>

namespace {

namespace storage = halvern::storage;
using halvern::task::Task;
using storage_tests::drain;
using storage_tests::FakeStore;
using storage_tests::scripted;

class BucketDiskTest : public ::testing::Test {
protected:
    FakeStore store;
    halvern::testkit::App app;

    // Defaults are the library's real chunk size and part limit; tests pass smaller values so that
    // multipart behaviour shows up with a few bytes instead of megabytes.
    storage::Disk disk(std::size_t chunk = storage::bucket::kChunkSize, std::uint32_t limit = storage::bucket::kPartLimit) {
        auto bucket = std::make_shared<const storage::BucketDisk>(storage::halvern_cloud::Client(store.settings()), chunk, limit);
        return storage::Disk(storage::DiskBackend(std::move(bucket)));
    }
    // The write, and then the abort a failed one leaves to the runtime, however long it takes.
    halvern::Result<> write(const storage::Disk& d, std::string key, storage::ByteStream body) {
        // The lambda captures nothing and takes its inputs as parameters, so they live in the
        // coroutine frame rather than in a closure that is gone once the lambda expression ends.
        return app.run([](const storage::Disk& target, std::string k, storage::ByteStream b, FakeStore& s) -> Task<halvern::Result<>> {
            // The abort count is taken before the write so the loop below can wait for exactly one
            // new abort. With no open upload (a failed single PUT), there is nothing to wait for.
            int aborts = s.aborts;
            auto written = co_await target.write(std::move(k), std::move(b));
            if (!written && s.uploads_open() > 0) {
                while (s.aborts == aborts) co_await halvern::task::sleep_for(std::chrono::milliseconds(2));
            }
            co_return written;
        }(d, std::move(key), std::move(body), store));
    }
    // "{size}:{body}" of a backend read, or the error.
    std::string read(const storage::Disk& d, std::string key, std::optional<std::string> range = {}) {
        return app.run([](const storage::Disk& target, std::string k, std::optional<std::string> r) -> Task<std::string> {
            // Goes straight to the backend behind `direct()`, so what is checked is the bucket
            // backend's own range handling rather than anything the `Disk` wrapper adds.
            auto file = co_await storage::backend::read(*target.direct(), std::move(k), std::move(r));
            if (!file) co_return "<error: " + file.error().to_string() + ">";
            std::string body = co_await drain(file->body);
            // The size is the whole object's, not the slice's: a `bytes=0-0` read of a 10-byte
            // object gives "10:0".
            co_return std::to_string(file->metadata.size) + ":" + body;
        }(d, std::move(key), std::move(range)));
    }
    // An empty `query_start` matches every request of that method. ("PUT", "partNumber=") counts
    // only targets whose query begins with `partNumber=`, i.e. the part uploads.
    int count(std::string_view method, std::string_view query_start = {}) {
        int n = 0;
        for (const auto& seen : store.seen()) {
            auto mark = seen.target.find('?');
            std::string query = mark == std::string::npos ? "" : seen.target.substr(mark + 1);
            if (seen.method == method && query.starts_with(query_start)) ++n;
        }
        return n;
    }
};

// A whole chunk already goes multipart. Size 0 and kChunk-1 each take one PUT and no parts, kChunk
// takes one part and no PUT, and kChunk+1 takes parts of kChunk and 1.
TEST_F(BucketDiskTest, WritesUnderOnePartWithOnePutAndLargerOnesInEightMiBParts) {
    constexpr std::size_t kChunk = storage::bucket::kChunkSize;
    struct Case {
        std::size_t size;
        int puts;
        std::vector<std::size_t> parts;
    };
    auto d = disk();
    // `part_sizes()` accumulates over the loop, so each case compares only the parts added since
    // the previous one.
    std::size_t parts_before = 0;
    for (const Case& c : {Case{0, 1, {}}, Case{kChunk - 1, 1, {}}, Case{kChunk, 0, {kChunk}}, Case{kChunk + 1, 0, {kChunk, 1}}}) {
        SCOPED_TRACE(c.size);
        int puts_before = store.puts;
        std::string bytes(c.size, 'b');
        // A distinct last byte makes a dropped or misplaced final byte show up in the object
        // comparison below.
        if (!bytes.empty()) bytes.back() = 'e';
        ASSERT_TRUE(write(d, "big.bin", scripted({bytes}))) << c.size;
        EXPECT_EQ(store.puts - puts_before, c.puts);
        auto sizes = store.part_sizes();
        EXPECT_EQ(std::vector<std::size_t>(sizes.begin() + static_cast<std::ptrdiff_t>(parts_before), sizes.end()), c.parts);
        parts_before = sizes.size();
        EXPECT_EQ(store.object("big.bin"), bytes);
    }
    EXPECT_EQ(store.bad_signatures, 0);
    EXPECT_EQ(store.aborts, 0);
}

TEST_F(BucketDiskTest, StopsAtThePartLimitAndAbortsTheUploadOnce) {
    // One-byte parts stand in for eight-MiB ones: the count, not the size, is what is checked (a
    // twentieth of the 10,000 under a sanitizer, where each request costs much more).
    auto limit = static_cast<std::uint32_t>(halvern::testkit::scaled(10'000, 20));
    // With one-byte chunks a body of `limit` bytes needs exactly `limit` parts, the most allowed.
    auto d = disk(1, limit);
    ASSERT_TRUE(write(d, "full.bin", scripted({std::string(limit, 'p')})));
    EXPECT_EQ(count("PUT", "partNumber="), static_cast<int>(limit));
    // One byte more needs one part too many. The message always names 10,000 eight-MiB parts, even
    // when the configured limit here is smaller or the chunk is one byte.
    auto over = write(d, "over.bin", scripted({std::string(limit + 1, 'p')}));
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().to_string().find(
                  "unsupported storage operation: streaming writes to a bucket are limited to 10,000 eight-MiB parts"),
              std::string::npos);
    EXPECT_EQ(store.aborts, 1);
    EXPECT_EQ(store.object("over.bin"), std::nullopt);
}

TEST_F(BucketDiskTest, AFailedPartOrBodyAbortsTheUploadAndAnEmbeddedErrorFailsTheCompletion) {
    // Four-byte chunks make the eight-byte body two parts, and `fail_part = 2` makes the store
    // reject the second.
    auto d = disk(4);
    store.quirks.fail_part = 2;
    auto lost = write(d, "a.bin", scripted({"12345678"}));
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().to_string(), "can't write `halvern-cloud://media/a.bin`: the storage backend failed: Halvern "
                                        "Cloud Object Storage responded with 500 Internal Server Error (InternalError): part lost");
    store.quirks.fail_part = 0;
    // The first chunk fills a part and opens an upload, then the stream fails, so this upload must
    // be aborted too.
    auto broken = write(d, "b.bin", scripted({"1234", "5"}, storage_tests::ScriptedStream::End::fail));
    ASSERT_FALSE(broken);
    // The completion answers 200 OK but carries an error in its body; the write must still fail.
    store.quirks.complete_with_error = true;
    auto late = write(d, "c.bin", scripted({"12345678"}));
    ASSERT_FALSE(late);
    EXPECT_NE(late.error().to_string().find("responded with 200 OK (InternalError): late"), std::string::npos);
    // One abort for each of the three failed writes.
    EXPECT_EQ(store.aborts, 3);
    EXPECT_EQ(store.bad_signatures, 0);
}

// Each ranged read first HEADs the object, then sends a GET whose Range has an open end resolved
// by the size and whose If-Match is the HEAD's ETag.
TEST_F(BucketDiskTest, ReadsARangePinnedToTheVersionTheHeadSawAndChecksWhatComesBack) {
    store.store("a.txt", "0123456789");
    auto d = disk();
    EXPECT_EQ(read(d, "a.txt"), "10:0123456789");
    EXPECT_EQ(read(d, "a.txt", "bytes=0-0"), "10:0");
    EXPECT_EQ(read(d, "a.txt", "bytes=5-"), "10:56789");
    // A range starting past the end yields an empty body and, as the list below shows, sends no
    // Range header.
    EXPECT_EQ(read(d, "a.txt", "bytes=20-30"), "10:");
    // A multi-range request is not sent as a range: the whole object comes back.
    EXPECT_EQ(read(d, "a.txt", "bytes=0-1,4-5"), "10:0123456789");
    auto ranged = store.seen();
    std::vector<std::string> ranges;
    for (const auto& seen : ranged) {
        if (auto range = seen.header("range")) ranges.push_back(*range + " " + seen.header("if-match").value_or("-"));
    }
    // Only the two satisfiable single ranges reached the store as ranges. `bytes=5-` went out as
    // `bytes=5-9` against the 10-byte size.
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-0 \"v1\"", "bytes=5-9 \"v1\""}));
    // Five reads gave four HEADs and four GETs, so not every read sends both.
    EXPECT_EQ(count("HEAD"), 4);
    EXPECT_EQ(count("GET"), 4);

    // The object replaced between the HEAD and the GET: the store refuses the pinned version.
    store.quirks.replace_after_head = true;
    EXPECT_EQ(read(d, "a.txt", "bytes=0-0"),
              "<error: can't read `halvern-cloud://media/a.txt`: the storage backend failed: Halvern Cloud Object Storage "
              "responded with 412 Precondition Failed (PreconditionFailed): changed>");
    store.quirks.replace_after_head = false;
    // A store that ignores Range returns the whole object. The backend rejects it rather than
    // handing back wrong bytes.
    store.quirks.ignore_range = true;
    EXPECT_EQ(read(d, "a.txt", "bytes=0-0"),
              "<error: can't read `halvern-cloud://media/a.txt`: the storage backend failed: the bucket returned an "
              "unexpected byte range>");
    store.quirks.ignore_range = false;
    store.quirks.head_without_etag = true;
    EXPECT_EQ(read(d, "a.txt", "bytes=0-0"),
              "<error: can't read `halvern-cloud://media/a.txt`: the storage backend failed: the bucket sent a HEAD "
              "response without an ETag>");
    // With the ETag still missing, a read with no range succeeds, so only ranged reads need it.
    EXPECT_EQ(read(d, "a.txt"), "10:0123456789");
}

TEST_F(BucketDiskTest, AMissingObjectIsNotFoundAndAnErrorAnswerSaysWhatTheStoreSaid) {
    auto d = disk();
    // A missing object is reported as not found for a whole read and for a ranged one alike.
    EXPECT_EQ(read(d, "none.txt"), "<error: the file `none.txt` doesn't exist>");
    EXPECT_EQ(read(d, "none.txt", "bytes=0-1"), "<error: the file `none.txt` doesn't exist>");
    store.quirks.deny = true;
    EXPECT_EQ(read(d, "a.txt"),
              "<error: can't read `halvern-cloud://media/a.txt`: the storage backend failed: Halvern Cloud Object Storage "
              "responded with 403 Forbidden (AccessDenied): Access Denied>");
    // A 403 must not be mistaken for a missing file by `metadata()`.
    auto metadata = app.run([](const storage::Disk& target) -> Task<halvern::Result<storage::StoredMetadata>> {
        co_return co_await target.metadata("a.txt");
    }(d));
    ASSERT_FALSE(metadata);
    EXPECT_FALSE(storage::error::is_not_found(metadata.error()));
}

TEST_F(BucketDiskTest, AWrongSecretIsRefusedByTheStore) {
    auto settings = store.settings();
    settings.secret_access_key = "wrong";
    // Built with the one-argument constructor, so the default chunk size and part limit apply.
    storage::Disk d(storage::DiskBackend(std::make_shared<const storage::BucketDisk>(storage::halvern_cloud::Client(settings))));
    EXPECT_NE(read(d, "a.txt").find("(SignatureDoesNotMatch)"), std::string::npos);
    // Exactly one request reached the store with a bad signature, and its refusal is what the read
    // reports.
    EXPECT_EQ(store.bad_signatures, 1);
}

}  // namespace
