/*
 * Tests the JSON form and the value semantics of batch data. Options, BatchSpec and Continuation
 * are written to text, read back and compared after each round trip. Reading fills missing or null
 * optional keys with defaults, ignores unknown keys and names the offending key in its errors.
 * Writing leaves out anything equal to its default and uses a fixed key order. The last test
 * checks how a Batch record derives its processed count and progress percentage from its counts.
 */
#include <halvern/json/convert.hpp>
#include <halvern/queue/batch/batch.hpp>
#include <halvern/queue/batch/continuation.hpp>
#include <halvern/queue/batch/spec.hpp>
#include <halvern/queue/chain.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvern::queue::batch {
namespace {

constexpr std::string_view kBatchId = "0190a3b2-7c4d-7e8f-9a0b-1c2d3e4f5a6b";
constexpr std::string_view kOuterId = "0190a3b2-7c4d-7e8f-9a0b-00000000000a";
constexpr std::string_view kJobId = "0190a3b2-7c4d-7e8f-9a0b-00000000000b";

// Callers pass only the valid constant IDs, since the parse result is dereferenced directly.
BatchId id_of(std::string_view text) { return *parse_batch_id(text); }

std::string text_of(const auto& value) {
    auto text = json::to_json_text(value);
    // A failed write is recorded and yields an empty string, so the comparison that follows fails
    // too.
    EXPECT_TRUE(text) << text.error().text();
    return text ? *text : std::string();
}

// The reader's error for `text`, or "" when it reads.
template <class T>
std::string read_error(std::string_view text) {
    auto read = json::from_json_text<T>(text);
    return read ? std::string() : read.error().text();
}

// A callback named `name` with data 1, so each one is written as {"callback":name,"data":1}.
callback::EncodedCallback named(std::string name) { return {std::move(name), json::Value(1), nullptr}; }

TEST(BatchOptions, ReadsDefaultsForMissingKeysAndWritesOnlyWhatDiffersFromThem) {
    struct Case {
        std::string text;
        std::string rewritten;  // what writing the read options gives
    };
    // Unknown keys are dropped, null optional keys and empty lists equal their defaults, and keys
    // come back in the writer's order (queue, allow_failures, finally), whatever order they were
    // read in.
    const std::vector<Case> cases = {
        {"{}", "{}"},
        {R"({"allow_failures":false})", "{}"},
        {R"({"later_key":[1,{"x":2}]})", "{}"},
        {R"({"connection":null,"queue":null,"continuation":null})", "{}"},
        {R"({"finally":[{"callback":"f","data":null}],"queue":"q","allow_failures":true})",
         R"({"queue":"q","allow_failures":true,"finally":[{"callback":"f","data":null}]})"},
        {R"({"then":[],"catch":[]})", "{}"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.text);
        auto read = json::from_json_text<Options>(item.text);
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(text_of(*read), item.rewritten);
    }
    EXPECT_EQ(*json::from_json_text<Options>("{}"), Options{});
    EXPECT_EQ(text_of(Options{}), "{}");
}

TEST(BatchOptions, RefusesNullForListsAndFlagsRepeatedKeysAndOtherShapes) {
    // Lists and the flag refuse null, a repeated key and a continuation without its chain are
    // errors, and a non-object is refused with the struct's name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"then":null})", "then"},
        {R"({"catch":null})", "catch"},
        {R"({"allow_failures":null})", "allow_failures"},
        {R"({"allow_failures":"yes"})", "allow_failures"},
        {R"({"queue":"a","queue":"b"})", "duplicate field `queue`"},
        {R"({"continuation":{}})", "missing field `chain`"},
        {"[]", "struct Options"},
    };
    for (const auto& [text, named_in_error] : cases) {
        SCOPED_TRACE(text);
        std::string error = read_error<Options>(text);
        EXPECT_NE(error.find(named_in_error), std::string::npos) << error;
    }
}

TEST(BatchOptions, CarriesAContinuationAndComparesItByValue) {
    Options options;
    options.connection = "c1";
    options.then = {named("t1"), named("t2")};
    options.catch_ = {named("c")};
    // A chain with no jobs, an unset optional, queue q2 and one catch callback, continuing into
    // the outer batch kOuterId.
    Continuation continuation{chain::Chain{{}, std::nullopt, "q2", {named("chained")}}, id_of(kOuterId)};
    options.continuation = std::make_shared<const Continuation>(continuation);

    const std::string text = text_of(options);
    // Connection, then, catch, continuation: unset keys and defaults are omitted, and the chain
    // inside writes only its queue and catch.
    EXPECT_EQ(text, std::string(R"({"connection":"c1","then":[{"callback":"t1","data":1},{"callback":"t2","data":1}],)") +
                        R"("catch":[{"callback":"c","data":1}],"continuation":{"chain":{"queue":"q2","catch":)" +
                        R"([{"callback":"chained","data":1}]},"member_of":")" + std::string(kOuterId) + R"("}})");
    auto read = json::from_json_text<Options>(text);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, options);
    EXPECT_NE(read->continuation, options.continuation);  // a copy of its own, equal by value

    Options other = options;
    // A continuation with other contents, and then none at all, both make the options unequal, so
    // comparison looks through the pointer rather than at it.
    other.continuation = std::make_shared<const Continuation>(Continuation{chain::Chain{}, id_of(kOuterId)});
    EXPECT_NE(other, options);
    other.continuation = nullptr;
    EXPECT_NE(other, options);
}

TEST(BatchSpecJson, WritesIdJobsAndOptionsAlwaysAndNamesAMissingRequiredKey) {
    BatchSpec empty{id_of(kBatchId), std::nullopt, {}, {}};
    // An unset name is left out, but id, jobs and options always appear, even when empty.
    const std::string shortest = R"({"id":")" + std::string(kBatchId) + R"(","jobs":[],"options":{}})";
    EXPECT_EQ(text_of(empty), shortest);
    EXPECT_EQ(*json::from_json_text<BatchSpec>(shortest), empty);

    const std::string id = R"("id":")" + std::string(kBatchId) + R"(")";
    // A null name and an unknown key read as if absent, and missing options read as the defaults.
    auto defaulted = json::from_json_text<BatchSpec>("{" + id + R"(,"jobs":[],"name":null,"extra":true})");
    ASSERT_TRUE(defaulted) << defaulted.error().text();
    EXPECT_EQ(*defaulted, empty);

    struct Case {
        std::string text;
        std::string error;
    };
    // Each error names the key at fault: missing id or jobs, a non-UUID id, or null for jobs or
    // options.
    const std::vector<Case> cases = {
        {R"({"jobs":[]})", "missing field `id`"},
        {"{" + id + "}", "missing field `jobs`"},
        {R"({"id":"not-a-uuid","jobs":[]})", "id"},
        {"{" + id + R"(,"jobs":null})", "jobs"},
        {"{" + id + R"(,"jobs":[],"options":null})", "options"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.text);
        std::string error = read_error<BatchSpec>(item.text);
        EXPECT_NE(error.find(item.error), std::string::npos) << error;
    }
}

TEST(BatchSpecJson, NestsMembersThatHoldBatchesAndReadsThemBack) {
    chain::EncodedJob job{*job::parse_job_id(kJobId), "tick.v1", json::Value(json::Object{{"n", 2}}), std::nullopt, nullptr};
    BatchSpec inner{id_of(kOuterId), "inner", {chain::Chain{{chain::Link{job}}, std::nullopt, std::nullopt, {}}}, {}};
    inner.options.allow_failures = true;
    BatchSpec outer{id_of(kBatchId), "outer", {}, {}};
    // The outer batch's only member is a chain whose first link is the inner batch, followed by
    // the plain job.
    outer.jobs.push_back(chain::Chain{{chain::Link{inner}, chain::Link{job}}, "c1", "q1", {named("caught")}});
    outer.options.finally = {named("done")};

    const std::string text = text_of(outer);
    // No null anywhere: unset fields are omitted at every nested level.
    EXPECT_EQ(text.find("null"), std::string::npos) << text;
    auto read = json::from_json_text<BatchSpec>(text);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, outer);
    ASSERT_TRUE(std::holds_alternative<BatchSpec>(read->jobs.at(0).jobs.at(0).step));
    EXPECT_EQ(std::get<BatchSpec>(read->jobs[0].jobs[0].step).name, "inner");

    BatchSpec renamed = outer;
    // Changing a flag two levels down makes the specs unequal, so equality reaches into nested
    // specs.
    std::get<BatchSpec>(renamed.jobs[0].jobs[0].step).options.allow_failures = false;
    EXPECT_NE(renamed, outer);
}

TEST(BatchContinuation, AlwaysWritesItsChainAndLeavesNoOuterBatchOut) {
    // The chain is written even when empty, while a null member_of reads as absent.
    EXPECT_EQ(text_of(Continuation{}), R"({"chain":{}})");
    auto read = json::from_json_text<Continuation>(R"({"chain":{},"member_of":null})");
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, Continuation{});
    EXPECT_NE(read_error<Continuation>(R"({"member_of":")" + std::string(kOuterId) + R"("})").find("missing field `chain`"),
              std::string::npos);
    EXPECT_NE(read_error<Continuation>(R"({"chain":{},"member_of":"nope"})").find("member_of"), std::string::npos);
}

TEST(BatchRecord, WorksOutProcessedAndProgressFromItsCounts) {
    struct Case {
        Batch::Counts counts;
        std::uint64_t processed;
        std::uint8_t progress;
    };
    // Processed is total minus pending, floored at 0 ({2,5,0} gives 0) and independent of failed
    // ({3,1,1} gives 2). Progress is processed out of total rounded to the nearest percent: 1/3
    // gives 33, 2/3 gives 67, and an empty batch gives 0. At the largest total, one pending job
    // still gives 100 without overflowing.
    const std::vector<Case> cases = {
        {{0, 0, 0}, 0, 0},   {{3, 2, 0}, 1, 33}, {{3, 1, 1}, 2, 67},          {{2, 1, 0}, 1, 50},
        {{3, 0, 0}, 3, 100}, {{2, 5, 0}, 0, 0},  {{~0ull, 0, 0}, ~0ull, 100}, {{~0ull, 1, 0}, ~0ull - 1, 100},
    };
    // A fixed creation instant shared by every case.
    const clock::Instant created{std::chrono::seconds(946684800)};
    for (const Case& item : cases) {
        SCOPED_TRACE(testing::Message() << item.counts.total << " total, " << item.counts.pending << " pending");
        Batch batch(id_of(kBatchId), std::nullopt, item.counts, created, std::nullopt, std::nullopt);
        EXPECT_EQ(batch.processed_jobs(), item.processed);
        EXPECT_EQ(unsigned{batch.progress()}, unsigned{item.progress});
        EXPECT_FALSE(batch.cancelled());
    }
    // Setting the cancel time, the fifth argument, is what makes cancelled() true.
    Batch cancelled(id_of(kBatchId), "n", {}, created, created, std::nullopt);
    EXPECT_TRUE(cancelled.cancelled());
    EXPECT_EQ(cancelled.name(), "n");
}

}  // namespace
}  // namespace halvern::queue::batch
