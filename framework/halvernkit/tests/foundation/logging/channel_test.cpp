/*
 * Tests the channel layer and the install entry point by building subscribers whose channels write
 * into memory or into a temporary directory, then comparing the lines produced. Channels gives
 * each filter and format pair its own ChannelLayer behind a NonBlockingWriter and makes the
 * resulting subscriber the scoped default. Lines reach the captured vectors only after the writer
 * guards are destroyed, so every test flushes before it reads. The install tests check the error
 * text, the global subscriber and the daily log file. The colour test sets and clears NO_COLOR and
 * FORCE_COLOR around use_colours.
 */
#include <halvern/foundation/logging/channel.hpp>
#include <halvern/foundation/logging/install.hpp>
#include <halvern/testkit/temp_dir.hpp>
#include <halvern/trace/subscriber.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace halvern::foundation::logging {
namespace {

namespace fs = std::filesystem;
using config::logging::ChannelSettings;
using config::logging::Logging;
using config::logging::LogFormat;

// Keeps lines in a shared vector because the sink itself is moved into the writer, and the test
// must still read what was written after that.
struct CapturedSink final : Sink {
    std::shared_ptr<std::vector<std::string>> lines;
    void write(std::string_view line) override { lines->emplace_back(line); }
};

// A subscriber with one channel layer per (filter, format) writing into memory.
struct Channels {
    // One vector per spec, in spec order, so an index here matches the order of the constructor's
    // specs.
    std::vector<std::shared_ptr<std::vector<std::string>>> outputs;
    // Holding these guards keeps the writers running; clearing them pushes queued lines into
    // outputs.
    std::vector<WriterGuard> guards;
    // Declared after guards, so on destruction the default subscriber goes before the writers'
    // guards are released.
    std::unique_ptr<trace::fakes::ScopedDefault> scope;

    explicit Channels(std::vector<std::pair<std::string, ChannelLayer::Format>> specs) {
        std::vector<std::unique_ptr<trace::Layer>> layers;
        LineSources sources;
        // A fixed clock of 365 days of 24 hours after the epoch, with no sub-second part, so every
        // expected line has the same timestamp.
        sources.now = [] { return std::chrono::system_clock::time_point(std::chrono::hours(24 * 365)); };
        for (auto& [filter, format] : specs) {
            auto sink = std::make_unique<CapturedSink>();
            sink->lines = std::make_shared<std::vector<std::string>>();
            outputs.push_back(sink->lines);
            // The writer goes to the layer and the guard is kept in guards; the channel's lines
            // arrive only once that guard is dropped.
            auto [writer, guard] = NonBlockingWriter::start(std::move(sink));
            layers.push_back(std::make_unique<ChannelLayer>(format, trace::Filter::parse(filter), TextSettings{},
                                                            writer, sources));
            guards.push_back(std::move(guard));
        }
        scope = std::make_unique<trace::fakes::ScopedDefault>(std::make_unique<trace::Subscriber>(std::move(layers)));
    }
    // Clears every guard, not just this channel's, so after one call all outputs are complete and
    // can be read directly; a later call flushes nothing more.
    std::vector<std::string> flush(std::size_t channel) {
        guards.clear();  // writes out what is queued
        return *outputs[channel];
    }
};

// With an error filter, the info-level request span still shows as the line's prefix, while the
// app span and the info message are dropped; only the error message is written.
TEST(ChannelLayer, KeepsKnownSpansWhateverTheLevelAndDropsUntracedOnes) {
    Channels channels({{"error", ChannelLayer::Format::text}});
    trace::Span request = trace::span(trace::Level::info, "halvern::request", "request", {{"id", "r1"}});
    trace::Span other = trace::span(trace::Level::info, "app", "work", {{"n", 1}});
    EXPECT_TRUE(other.is_disabled());  // below the channel's level and of no known kind
    {
        trace::Entered in_request(request);
        trace::Span query = trace::span(trace::Level::error, "halvern::db", "db_query");
        trace::Entered in_query(query);
        trace::message(trace::Level::error, "halvern::db", "locked");
        trace::message(trace::Level::info, "app", "not shown");
    }
    auto lines = channels.flush(0);
    ASSERT_EQ(lines.size(), 1u);
    // The expected line shows only the request span with its id in the prefix; the db_query span
    // does not appear.
    EXPECT_EQ(lines[0], "1971-01-01T00:00:00.000000Z ERROR request{id=\"r1\"}: halvern::db: locked\n");
}

// The info text channel drops the debug message while the debug JSON channel keeps both; the
// attempt field, recorded after the span is created, shows in both outputs.
TEST(ChannelLayer, EachChannelAppliesItsOwnLevelAndFormat) {
    Channels channels({{"info", ChannelLayer::Format::text}, {"debug", ChannelLayer::Format::json}});
    trace::Span job = trace::span(trace::Level::info, "halvern::queue", "job", {{"job", "send"}});
    {
        trace::Entered entered(job);
        job.record("attempt", 2);
        trace::message(trace::Level::debug, "halvern::queue", "detail");
        trace::message(trace::Level::info, "halvern::queue", "done");
    }
    auto text = channels.flush(0);
    // flush(0) has already released every guard, so channel 1's vector is complete here.
    auto json = *channels.outputs[1];
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0], "1971-01-01T00:00:00.000000Z  INFO job{job=\"send\" attempt=2}: halvern::queue: done\n");
    ASSERT_EQ(json.size(), 2u);
    // Key order is time, level, message, target; the span's job field appears as name inside its
    // job object.
    EXPECT_EQ(json[0], R"({"time":"1971-01-01T00:00:00.000000Z","level":"debug","message":"detail",)"
                       R"("target":"halvern::queue","job":{"name":"send","attempt":2}})" "\n");
}

// A plain file where the logs directory should be makes install fail with that path, and no global
// subscriber remains.
TEST(LoggingInstall, DailyChannelFailsOnAPlainFile) {
    testkit::TempDir dir("halvern-install");
    const fs::path& base = dir.path();
    fs::create_directories(base / "storage");
    std::ofstream(base / "storage" / "logs") << "a file";
    Logging section;
    section.channels = {ChannelSettings::daily()};
    ChannelContext context;
    context.base_path = base;
    auto installed = install(section, context);
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(fmt::format("{}", installed.error()),
              fmt::format("log files can't be written in `{}`", (base / "storage" / "logs").string()));
    // A failed install must leave nothing registered, or later tests would see a stale subscriber.
    EXPECT_EQ(trace::global(), nullptr);
}

TEST(LoggingInstall, WritesEveryChannelAndRefusesASecondInstall) {
    testkit::TempDir dir("halvern-install");
    const fs::path& base = dir.path();
    Logging section;
    // Two daily channels writing the same format; the second is limited to errors, so the info
    // message should be written by the first only.
    section.channels = {ChannelSettings::daily(), ChannelSettings::daily()};
    section.channels[1].filter = "error";
    section.format = LogFormat::json;
    ChannelContext context;
    context.base_path = base;
    {
        // The guards live only inside this block; leaving it flushes the file read below.
        auto guards = install(section, context);
        ASSERT_TRUE(guards.has_value());
        trace::message(trace::Level::info, "app", "hello");
        // A second install while the first result is still held must fail.
        auto again = install(section, context);
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(fmt::format("{}", again.error()), "a logger is already installed");
    }
    fs::path file;
    // Takes the last entry listed; the test assumes the logs directory holds a single file.
    for (const auto& entry : fs::directory_iterator(base / "storage" / "logs")) file = entry.path();
    std::ifstream in(file);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    // One line from the info channel; the error-level channel kept nothing.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find(R"("message":"hello")"), std::string::npos);
}

// Process-wide environment variables are changed here and cleared at the end so other tests see
// neither set.
TEST(LoggingColours, FollowsNoColorAndForceColor) {
    ::unsetenv("NO_COLOR");
    ::unsetenv("FORCE_COLOR");
    // With neither variable set, the result follows the argument.
    EXPECT_TRUE(use_colours(true));
    EXPECT_FALSE(use_colours(false));
    ::setenv("NO_COLOR", "", 1);
    // An empty NO_COLOR does not turn colours off.
    EXPECT_TRUE(use_colours(true));
    ::setenv("FORCE_COLOR", "0", 1);
    // FORCE_COLOR set to 0 turns colours off even when the argument asks for them.
    EXPECT_FALSE(use_colours(true));
    ::setenv("FORCE_COLOR", "1", 1);
    // FORCE_COLOR set to 1 turns colours on even when the argument is false.
    EXPECT_TRUE(use_colours(false));
    ::setenv("NO_COLOR", "1", 1);
    // A non-empty NO_COLOR wins over FORCE_COLOR set to 1.
    EXPECT_FALSE(use_colours(true));
    ::unsetenv("NO_COLOR");
    ::unsetenv("FORCE_COLOR");
}

}  // namespace
}  // namespace halvern::foundation::logging
