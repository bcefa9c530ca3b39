/*
 * Checks the text form of run statuses and the JSON views built from stored runs and journal
 * entries. These views write their keys in a fixed order with nulls for absent values, embed
 * output as parsed JSON, set purged and timed_out only in given cases, and read enum texts in
 * lower case only.
 */
#include <halvern/json/write.hpp>
#include <halvern/workflow/info.hpp>
#include <halvern/workflow/status.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace halvern::workflow {
namespace {

Timestamp at_seconds(std::int64_t seconds) { return Timestamp(std::chrono::seconds(seconds)); }

// Every status round-trips through its text; case changes, surrounding spaces, empty text and
// unknown words are rejected.
TEST(Status, ReadsExactlyTheSixTexts) {
    for (Status status : {Status::pending, Status::running, Status::waiting, Status::completed, Status::failed,
                          Status::cancelled}) {
        EXPECT_EQ(parse_status(to_text(status)), status);
    }
    for (const char* text : {"Completed", " pending", "pending ", "", "done"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_status(text), std::nullopt);
    }
    EXPECT_TRUE(is_finished(Status::cancelled));
    EXPECT_FALSE(is_finished(Status::waiting));
}

// Attributes given as b then a are written as a then b. The absent optionals are null, and steps
// is empty because no entries are passed.
TEST(RunInfo, WritesItsKeysInOrderWithNullsForWhatIsAbsent) {
    store::StoredRun run{.id = str::random::uuid7(), .workflow = "orders", .status = Status::pending,
                         .created_at = at_seconds(1797487200), .attributes = {{"b", "2"}, {"a", "1"}}};
    json::Expected<json::Value> written = to_json(RunInfo::from_stored(run, {}));
    ASSERT_TRUE(written);
    EXPECT_EQ(json::write(*written),
              "{\"id\":\"" + run.id.to_string() +
                  "\",\"workflow\":\"orders\",\"status\":\"pending\",\"output\":null,\"error\":null,\"wake_at\":null,"
                  "\"created_at\":\"2026-12-17T06:00:00Z\",\"finished_at\":null,\"attributes\":{\"a\":\"1\",\"b\":\"2\"},"
                  "\"purged\":false,\"steps\":[]}");
}

// Output text is parsed and embedded as a JSON object rather than a quoted string; output that
// isn't JSON makes `to_json` fail.
TEST(RunInfo, EmbedsTheOutputAndRefusesOutputThatIsntJson) {
    store::StoredRun run{.id = str::random::uuid7(), .workflow = "w", .status = Status::completed,
                         .output = "{\"total\":3}", .created_at = at_seconds(0)};
    json::Expected<json::Value> written = to_json(RunInfo::from_stored(run, {}));
    ASSERT_TRUE(written);
    EXPECT_EQ(json::write(*written->as_object().find("output")), "{\"total\":3}");
    run.output = "{not json";
    EXPECT_FALSE(to_json(RunInfo::from_stored(run, {})));
}

// Purged needs both `purge_data` and a finished status: completed, failed or cancelled.
TEST(RunInfo, IsPurgedOnlyOnceARunStartedWithPurgeHasFinished) {
    store::StoredRun run{.id = str::random::uuid7(), .workflow = "w", .purge_data = true};
    for (Status status : {Status::pending, Status::running, Status::waiting}) {
        run.status = status;
        EXPECT_FALSE(RunInfo::from_stored(run, {}).purged) << to_text(status);
    }
    for (Status status : {Status::completed, Status::failed, Status::cancelled}) {
        run.status = status;
        EXPECT_TRUE(RunInfo::from_stored(run, {}).purged) << to_text(status);
    }
    run.purge_data = false;
    EXPECT_FALSE(RunInfo::from_stored(run, {}).purged);
}

// Only a completed wait or inbox entry without output counts as timed out; a value, a pending
// status, or the kinds step and sleep do not.
TEST(StepInfo, TimesOutOnlyForAFinishedWaitWithoutAValue) {
    struct Case {
        run::Kind kind;
        run::EntryStatus status;
        std::optional<std::string> output;
        bool timed_out;
    };
    const std::vector<Case> cases = {
        {run::Kind::wait, run::EntryStatus::completed, std::nullopt, true},
        {run::Kind::inbox, run::EntryStatus::completed, std::nullopt, true},
        {run::Kind::wait, run::EntryStatus::completed, "1", false},
        {run::Kind::wait, run::EntryStatus::pending, std::nullopt, false},
        {run::Kind::step, run::EntryStatus::completed, std::nullopt, false},
        {run::Kind::sleep, run::EntryStatus::completed, std::nullopt, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(std::string(run::to_text(item.kind)) + " " + std::string(run::to_text(item.status)));
        run::Entry entry{.kind = item.kind, .name = "n", .status = item.status, .output = item.output};
        EXPECT_EQ(StepInfo::from_entry(entry).timed_out, item.timed_out);
    }
}

// A `finished_at` of 61s plus 5ns keeps all nine fractional digits; the nine keys come out in
// fixed order.
TEST(StepInfo, WritesItsNineKeysInOrder) {
    run::Entry entry{.kind = run::Kind::sleep, .name = "nap", .status = run::EntryStatus::completed, .tries = 2,
                     .wake_at = at_seconds(60), .started_at = at_seconds(0),
                     .finished_at = Timestamp(std::chrono::seconds(61) + std::chrono::nanoseconds(5))};
    EXPECT_EQ(json::write(to_json(StepInfo::from_entry(entry))),
              "{\"kind\":\"sleep\",\"name\":\"nap\",\"status\":\"completed\",\"tries\":2,\"error\":null,"
              "\"wake_at\":\"1970-01-01T00:01:00Z\",\"started_at\":\"1970-01-01T00:00:00Z\","
              "\"finished_at\":\"1970-01-01T00:01:01.000000005Z\",\"timed_out\":false}");
}

// Only lower-case texts decode; "Step" and the unknown "done" are rejected.
TEST(EntryEnums, ReadTheirLowerCaseTextsOnly) {
    EXPECT_EQ(json::from_json<run::Kind>(json::Value("inbox")), run::Kind::inbox);
    EXPECT_FALSE(json::from_json<run::Kind>(json::Value("Step")));
    EXPECT_EQ(json::from_json<run::EntryStatus>(json::Value("failed")), run::EntryStatus::failed);
    EXPECT_FALSE(json::from_json<run::EntryStatus>(json::Value("done")));
}

}  // namespace
}  // namespace halvern::workflow
