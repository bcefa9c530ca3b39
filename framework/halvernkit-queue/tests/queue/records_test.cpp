/*
 * Tests the records that queued jobs are built from, with no running app: job ID parsing, the
 * timeout message, the duplicate-name check, and the JSON formats of payloads and chain links. The
 * payload tests build their JSON text with `minimal`, which adds extra keys after the five
 * required ones. They read that text through `read_error`, so a success and each failure text
 * compare as plain strings.
 */
#include <halvern/context/values.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/json/write.hpp>
#include <halvern/queue/chain.hpp>
#include <halvern/queue/ids.hpp>
#include <halvern/queue/payload.hpp>
#include <halvern/queue/unique_names.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace halvern::queue {
namespace {

TEST(JobId, ReadsTheStandardFormsAndRefusesAnythingElse) {
    // Every accepted form must print back as this lowercase hyphenated text.
    const std::string lower = "0190a3b2-7c4d-7e8f-9a0b-1c2d3e4f5a6b";
    struct Case {
        std::string text;
        bool parses;
    };
    // Upper case, no hyphens, braces and the `urn:uuid:` prefix are accepted. Empty text, one
    // digit short, a trailing space, a wrong separator and a non-hex digit are refused.
    const std::vector<Case> cases = {
        {lower, true},
        {"0190A3B2-7C4D-7E8F-9A0B-1C2D3E4F5A6B", true},
        {"0190a3b27c4d7e8f9a0b1c2d3e4f5a6b", true},
        {"{" + lower + "}", true},
        {"urn:uuid:" + lower, true},
        {"", false},
        {lower.substr(1), false},
        {lower + " ", false},
        {"0190a3b2-7c4d-7e8f-9a0b_1c2d3e4f5a6b", false},
        {"0190a3b2-7c4d-7e8f-9a0b-1c2d3e4f5a6g", false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.text);
        auto id = job::parse_job_id(item.text);
        ASSERT_EQ(id.has_value(), item.parses);
        if (id) {
            EXPECT_EQ(id->to_string(), lower);
        } else {
            // Every refusal gives the same message, whatever was wrong.
            EXPECT_EQ(fmt::format("{}", id.error()), "the ID isn't a UUID");
        }
    }
    // Batch IDs accept the same text as job IDs.
    EXPECT_EQ(batch::parse_batch_id(lower)->to_string(), lower);
}

TEST(JobTimedOut, NamesTheTimeoutInFriendlyWords) {
    // Ninety seconds is written as whole minutes plus the remaining seconds, `1m 30s`.
    EXPECT_EQ(fmt::format("{}", job::JobTimedOut{std::chrono::seconds(90)}), "the job ran longer than its timeout of 1m 30s");
}

// Gives `check_unique_names` the `name` field and the `type_name()` member it reads from each
// entry.
struct Entry {
    std::string_view name;
    std::string_view type;
    std::string_view type_name() const { return type; }
};

TEST(CheckUniqueNames, ReportsTheFirstSharedNameWithEveryTypeInOrder) {
    struct Case {
        const char* label;
        std::vector<Entry> entries;
        std::optional<std::string> problem;
    };
    // Names compare case-sensitively, so `a.v1` and `A.v1` don't clash. With two clashing names
    // the report is about `x.v1`, even though `y.v1` comes first in the list. The types are listed
    // in entry order.
    const std::vector<Case> cases = {
        {"none", {}, std::nullopt},
        {"distinct", {{"a.v1", "app::A"}, {"A.v1", "app::B"}}, std::nullopt},
        {"three types",
         {{"x.v1", "app::A"}, {"x.v1", "app::B"}, {"x.v1", "app::C"}},
         "the jobs `app::A` and `app::B` and `app::C` are all named `x.v1`: give each its own `HALVERN_JOB(..)`"},
        {"two clashing names",
         {{"y.v1", "app::D"}, {"x.v1", "app::A"}, {"y.v1", "app::E"}, {"x.v1", "app::B"}},
         "the jobs `app::A` and `app::B` are all named `x.v1`: give each its own `HALVERN_JOB(..)`"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.label);
        // The first two arguments supply the kind of thing and the macro hint used in the message.
        EXPECT_EQ(check_unique_names("jobs", "HALVERN_JOB(..)", item.entries), item.problem);
    }
}

// Turns a read into the string `read` on success or into the error text on failure, so each case
// can compare a prefix.
std::string read_error(std::string_view text) {
    auto read = payload::Payload::read(text);
    return read ? std::string("read") : read.error().to_string();
}

constexpr std::string_view kId = "0190a3b2-7c4d-7e8f-9a0b-1c2d3e4f5a6b";

// `extra` is inserted before the closing brace, so it must start with a comma.
std::string minimal(std::string extra = "") {
    return fmt::format(R"({{"version":1,"id":"{}","job":"x.v1","data":{{"a":1}},"dispatched_at":5{}}})", kId, extra);
}

// The keys come out in the order version, id, job, data, dispatched_at, and the decoded value must
// equal the original.
TEST(Payload, WithNothingOptionalWritesFiveKeysInOrder) {
    payload::Payload payload;
    payload.id = *job::parse_job_id(kId);
    payload.job = "x.v1";
    payload.data = json::Object{{"a", 1}};
    payload.dispatched_at = 5;
    EXPECT_EQ(*payload.encode(), minimal());
    auto back = payload::Payload::read(*payload.encode());
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, payload);
}

TEST(Payload, ReadsOptionalKeysAndRefusesMalformedOnes) {
    struct Case {
        const char* label;
        std::string text;
        std::string outcome;  // "read", or the start of the error
    };
    // Unknown keys, explicit nulls for optional keys, version 2 and null data are all accepted,
    // because reading doesn't check the version; running does. A null `context`, a missing `data`,
    // a repeated key, a non-UUID id and a negative version are refused.
    const std::vector<Case> cases = {
        {"unknown key", minimal(R"(,"colour":"red")"), "read"},
        {"nulls", minimal(R"(,"display_name":null,"group":null,"deduplication_id":null,"debounce_id":null,"batch":null)"),
         "read"},
        {"version 2", fmt::format(R"({{"version":2,"id":"{}","job":"x.v1","data":1,"dispatched_at":5}})", kId), "read"},
        {"null data", fmt::format(R"({{"version":1,"id":"{}","job":"x.v1","data":null,"dispatched_at":5}})", kId), "read"},
        {"context null", minimal(R"(,"context":null)"), "a queued job couldn't be read: "},
        {"no data", fmt::format(R"({{"version":1,"id":"{}","job":"x.v1","dispatched_at":5}})", kId),
         "a queued job couldn't be read: missing field `data`"},
        {"repeated key", minimal(R"(,"job":"y.v1")"), "a queued job couldn't be read: duplicate field `job`"},
        {"no UUID", R"({"version":1,"id":"7","job":"x.v1","data":1,"dispatched_at":5})", "a queued job couldn't be read: "},
        {"negative version", fmt::format(R"({{"version":-1,"id":"{}","job":"x.v1","data":1,"dispatched_at":5}})", kId),
         "a queued job couldn't be read: "},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.label);
        std::string outcome = read_error(item.text);
        EXPECT_EQ(outcome.substr(0, item.outcome.size()), item.outcome) << outcome;
    }
    // Explicit nulls read back as absent optionals.
    auto nulls = payload::Payload::read(minimal(R"(,"display_name":null,"batch":null)"));
    EXPECT_FALSE(nulls->display_name);
    EXPECT_FALSE(nulls->batch);
    EXPECT_TRUE(payload::Payload::read(fmt::format(R"({{"version":1,"id":"{}","job":"x","data":null,"dispatched_at":5}})",
                                                   kId))->data.is_null());
    EXPECT_EQ(payload::Payload::read(fmt::format(R"({{"version":2,"id":"{}","job":"x","data":1,"dispatched_at":5}})", kId))
                  ->version,
              2u);
}

TEST(Payload, KeepsContextValuesAndLeavesAnEmptyChainOut) {
    // Builds a payload from an encoded job plus context values. The visible and hidden objects are
    // written under `context` and `hidden_context`.
    chain::EncodedJob job{*job::parse_job_id(kId), "x.v1", json::Value(1), std::nullopt, nullptr};
    payload::Payload payload(job, context::values::Values(json::Object{{"locale", "de"}}, json::Object{{"trace", 7}}));
    // An empty chain is left out of the encoding entirely, and no `chain` key appears.
    payload.chain = chain::Chain{};
    auto text = *payload.encode();
    EXPECT_EQ(text.find("\"chain\""), std::string::npos);
    EXPECT_NE(text.find(R"("context":{"locale":"de"},"hidden_context":{"trace":7})"), std::string::npos) << text;
    EXPECT_EQ(payload::Payload::read(text)->context, (json::Object{{"locale", "de"}}));
}

TEST(Link, ReadsTheJobFormFirstThenTheBatchForm) {
    const std::string id = std::string(kId);
    // A link holding only a `batch` object reads as a batch step, and its `id()` is the batch's
    // ID.
    auto batch = json::from_json_text<chain::Link>(R"({"batch":{"id":")" + id + R"(","name":"n","jobs":[]}})");
    ASSERT_TRUE(batch);
    EXPECT_TRUE(std::holds_alternative<batch::BatchSpec>(batch->step));
    EXPECT_EQ(batch->id().to_string(), id);
    // A `batch` key beside the job fields still reads as the job form, because the job form is
    // tried first.
    auto job = json::from_json_text<chain::Link>(R"({"id":")" + id + R"(","job":"x.v1","data":1,"batch":{}})");
    ASSERT_TRUE(job);
    EXPECT_TRUE(std::holds_alternative<chain::EncodedJob>(job->step));
    // A batch without its name and jobs is refused. An object with only `job` matches neither form
    // and gets the untagged-variant message.
    auto memberless = json::from_json_text<chain::Link>(R"({"batch":{"id":")" + id + R"("}})");
    EXPECT_FALSE(memberless);
    auto neither = json::from_json_text<chain::Link>(R"({"job":"x.v1"})");
    ASSERT_FALSE(neither);
    EXPECT_NE(neither.error().text().find("data did not match any variant of untagged enum Link"), std::string::npos);
}

}  // namespace
}  // namespace halvern::queue
