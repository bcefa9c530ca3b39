/*
 * Tests the logging writer and the daily file sink. NonBlockingWriter::start takes ownership of a
 * Sink and returns a writer plus a guard. The first two tests rely on the guard's destruction
 * draining the queue, and on write returning false once a bounded queue is full. The daily file
 * sink is built from DailyFileOptions, whose injectable clock lets a test cross midnight, prune
 * old files and fail on a bad directory without depending on real time.
 */
#include <halvern/foundation/logging/daily_file.hpp>
#include <halvern/foundation/logging/writer.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace halvern::foundation::logging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testkit::TempDir;

// Returns the file's whole contents so a test can compare them with the exact text written.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Each written line lands in a vector held through a shared_ptr, so the test keeps a handle to the
// lines after the sink is moved into the writer.
struct MemorySink final : Sink {
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    void write(std::string_view line) override { lines->emplace_back(line); }
};

TEST(NonBlockingWriter, WritesEveryQueuedLineBeforeTheGuardReturns) {
    auto sink = std::make_unique<MemorySink>();
    auto lines = sink->lines;
    {
        // The guard dies at the closing brace, and the assertions below depend on that having
        // pushed all 1000 queued lines into the sink.
        auto [writer, guard] = NonBlockingWriter::start(std::move(sink));
        for (int i = 0; i < 1000; ++i) writer.write(std::to_string(i) + "\n");
    }
    ASSERT_EQ(lines->size(), 1000u);
    EXPECT_EQ(lines->back(), "999\n");
}

TEST(NonBlockingWriter, DropsLinesWhenTheQueueIsFull) {
    // Each write waits on the test's gate mutex, so while the test holds it the worker thread
    // stalls and the queue fills behind it.
    struct BlockedSink final : Sink {
        std::mutex* gate;
        std::shared_ptr<int> count = std::make_shared<int>(0);
        void write(std::string_view) override {
            std::lock_guard lock(*gate);
            ++*count;
        }
    };
    std::mutex gate;
    auto sink = std::make_unique<BlockedSink>();
    sink->gate = &gate;
    auto count = sink->count;
    std::size_t accepted = 0;
    {
        // Locked before the writer starts, so the worker stalls on the first line it takes and
        // later writes meet a full queue of capacity 4.
        std::unique_lock hold(gate);
        auto [writer, guard] = NonBlockingWriter::start(std::move(sink), 4);
        for (int i = 0; i < 100; ++i) accepted += writer.write("line\n") ? 1 : 0;
        // Released inside the block because hold is destroyed after the guard; a guard waiting on
        // a worker stuck behind this lock would never return.
        hold.unlock();
    }
    // At most the capacity plus the one line the worker may have taken before blocking.
    EXPECT_LE(accepted, 5u);
    // Every accepted line reaches the sink once the guard returns, and no refused line does.
    EXPECT_EQ(static_cast<std::size_t>(*count), accepted);
}

TEST(DailyFile, WritesTheDaysFileAndRollsAtMidnightUtc) {
    TempDir dir("halvern-log");
    // One minute before midnight; the clock lambda reads this variable by reference, so changing
    // it moves the sink's time.
    auto now = sys_days{2026y / 12 / 14} + 23h + 59min;
    DailyFileOptions options{.directory = dir.path() / "storage" / "logs", .keep = 14};
    options.now = [&] { return now; };
    auto sink = make_daily_file_sink(options);
    ASSERT_TRUE(sink.has_value());
    (*sink)->write("before midnight\n");
    // Two minutes later is past midnight UTC, so the next write has to open the following day's
    // file.
    now += 2min;
    (*sink)->write("after midnight\n");
    (*sink)->flush();
    EXPECT_EQ(read_file(options.directory / "halvern.2026-12-14.log"), "before midnight\n");
    EXPECT_EQ(read_file(options.directory / "halvern.2026-12-15.log"), "after midnight\n");
}

TEST(DailyFile, KeepsOnlyTheNewestFiles) {
    TempDir dir("halvern-log");
    // Fourteen existing daily files; opening the sink adds the current day's as a fifteenth, so
    // with keep at 14 exactly the oldest is removed.
    for (int day = 1; day <= 14; ++day) {
        std::ofstream(dir.path() / fmt::format("halvern.2026-11-{:02}.log", day)) << "old\n";
    }
    // A name outside the daily pattern, which pruning has to leave in place.
    std::ofstream(dir.path() / "other.log") << "kept\n";
    auto now = sys_days{2026y / 11 / 15} + 1h;
    DailyFileOptions options{.directory = dir.path(), .keep = 14};
    options.now = [&] { return now; };
    // Pruning happens when the sink is made, before any line is written.
    auto sink = make_daily_file_sink(options);
    ASSERT_TRUE(sink.has_value());
    EXPECT_FALSE(fs::exists(dir.path() / "halvern.2026-11-01.log"));
    EXPECT_TRUE(fs::exists(dir.path() / "halvern.2026-11-02.log"));
    EXPECT_TRUE(fs::exists(dir.path() / "halvern.2026-11-15.log"));
    EXPECT_TRUE(fs::exists(dir.path() / "other.log"));
}

TEST(DailyFile, FailsWhenTheDirectoryIsAPlainFile) {
    TempDir dir("halvern-log");
    std::ofstream(dir.path() / "logs") << "not a directory";
    // A regular file sits where the directory should be, so make_daily_file_sink returns an error
    // instead of a sink.
    auto sink = make_daily_file_sink(DailyFileOptions{.directory = dir.path() / "logs"});
    EXPECT_FALSE(sink.has_value());
}

}  // namespace
}  // namespace halvern::foundation::logging
