/*
 * Tests json_line, which writes an event and its spans as one JSON object per line, and
 * json_fields and add_json_fields, which build and merge the stored JSON fields of a span. The
 * line helper builds an event at the fixed time kNow, runs json_line, checks the fixed time prefix
 * and closing brace, and returns only the part that varies. Spans builds span records together
 * with their fields pre-rendered by json_fields, in the order they are added. The expectations pin
 * key order, which span targets are lifted into named objects, and how each kind of value is
 * written.
 */
#include <halvern/foundation/logging/json_line.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace halvern::foundation::logging {
namespace {

using std::chrono::system_clock;

// Microseconds since the epoch; kHead must match how json_line writes this instant.
const system_clock::time_point kNow =
    system_clock::time_point(std::chrono::microseconds(1'797'222'705'123'456));
constexpr std::string_view kHead = R"({"time":"2026-12-14T04:31:45.123456Z",)";

struct Spans {
    // The shared pointers own each record, so the raw pointers in views stay valid even when these
    // vectors grow.
    std::vector<std::shared_ptr<trace::SpanRecord>> records;
    std::vector<trace::SpanView> views;

    // Returns itself so calls chain; spans are passed to json_line in the order added.
    Spans& add(std::string_view target, std::string_view name, const trace::Fields& fields) {
        trace::Metadata metadata{trace::Metadata::Kind::span, trace::Level::info, name, target, "", 0};
        records.push_back(std::make_shared<trace::SpanRecord>(metadata, nullptr, fields, 1));
        // Each view carries the span's fields already rendered by json_fields, the form
        // add_json_fields also updates.
        views.push_back({records.back().get(), json_fields(fields)});
        return *this;
    }
};

std::string line(trace::Level level, std::string_view target, const trace::Fields& fields,
                 const Spans& spans = {}, std::optional<std::string> cloud_id = {},
                 std::span<const ContextValue> context = {}) {
    trace::Metadata metadata{trace::Metadata::Kind::event, level, "event", target, "", 0};
    trace::Event event{metadata, fields};
    std::string out;
    json_line(JsonLineInput{event, spans.views, kNow, context, std::move(cloud_id)}, out);
    EXPECT_TRUE(out.starts_with(kHead)) << out;
    EXPECT_TRUE(out.ends_with("}\n")) << out;
    // Cutting at kHead.size() - 1 keeps kHead's final comma, so every expected string begins with
    // a comma before level.
    return out.substr(kHead.size() - 1);  // keep the opening brace's place readable
}

TEST(JsonLine, WritesLevelMessageTargetAndFields) {
    // The warn level is written as warning, the message field moves to the top level, and the
    // remaining fields go under fields.
    EXPECT_EQ(line(trace::Level::warn, "halvern::queue", {{"message", "Done"}, {"tries", 2}}),
              R"(,"level":"warning","message":"Done","target":"halvern::queue","fields":{"tries":2}})" "\n");
    // With no message field, message is written as an empty string.
    EXPECT_EQ(line(trace::Level::info, "app", {{"a", 1}}),
              R"(,"level":"info","message":"","target":"app","fields":{"a":1}})" "\n");
}

TEST(JsonLine, EventValuesFollowTheirKinds) {
    trace::Fields fields{
        {"big", trace::UInt128{1} << 70},
        {"small", trace::Int128{-5}},
        {"inf", std::numeric_limits<double>::infinity()},
        {"half", 0.5},
        {"debug", trace::Debug{"Some(3)"}},
        {"err", trace::ErrorValue{"boom", {"cause"}}},
        {"log.file", "x.cpp"},
        {"r#type", "kind"},
        {"http.route", "/posts"},
        {"dup", 1},
        {"dup", 2},
    };
    // In an event, 1 shifted left by 70 (1180591620717411303424) becomes a string while -5 stays a
    // number; infinity becomes null, Debug gives its text, ErrorValue only its message, log fields
    // are dropped, the r# prefix is stripped, http fields stay, and the later of two duplicate
    // keys wins.
    EXPECT_EQ(line(trace::Level::info, "app", fields),
              R"x(,"level":"info","message":"","target":"app","fields":{"big":"1180591620717411303424",)x"
              R"x("small":-5,"inf":null,"half":0.5,"debug":"Some(3)","err":"boom","type":"kind",)x"
              R"x("http.route":"/posts","dup":2}})x" "\n");
}

TEST(JsonLine, LiftsKnownSpansIntoTheirObjects) {
    Spans spans;
    spans.add("halvern::request", "request", {{"method", "GET"}, {"id", "r1"}, {"http.route", "/x"}})
        .add("halvern::console", "command", {{"command", "migrate"}, {"otel.name", "migrate"}});
    // The request span becomes a request object with id before method and no http.route; the
    // command span's command field becomes name and otel.name is dropped.
    EXPECT_EQ(line(trace::Level::info, "app", {{"message", "hi"}}, spans),
              R"(,"level":"info","message":"hi","target":"app","request":{"id":"r1","method":"GET"},)"
              R"("command":{"name":"migrate"}})" "\n");
    // A cloud id goes inside the request object, right after id.
    EXPECT_EQ(line(trace::Level::info, "app", {{"message", "hi"}}, spans, "cloud-7"),
              R"(,"level":"info","message":"hi","target":"app","request":{"id":"r1","cloud_request_id":"cloud-7",)"
              R"("method":"GET"},"command":{"name":"migrate"}})" "\n");
}

TEST(JsonLine, MergesTheWorkflowStepIntoItsWorkflow) {
    Spans spans;
    spans.add("halvern::workflow", "workflow", {{"workflow.run", "run-1"}, {"workflow.name", "welcome"}})
        .add("halvern::workflow", "step", {{"workflow.run", "run-1"}, {"workflow.name", "welcome"},
                                           {"step", "send"}});
    // The step span merges into the workflow object: workflow.name becomes name, workflow.run
    // becomes run, and step is added.
    EXPECT_EQ(line(trace::Level::info, "app", {{"message", "m"}}, spans),
              R"(,"level":"info","message":"m","target":"app","workflow":{"name":"welcome","run":"run-1",)"
              R"("step":"send"}})" "\n");
}

TEST(JsonLine, GroupsOtherSpansByName) {
    Spans spans;
    spans.add("app", "outer", {{"a", 1}}).add("app", "other", {{"b", 2}}).add("app", "outer", {{"c", 3}});
    // Spans of no known target group under spans by name; the later outer span's fields replace
    // the earlier ones, while outer keeps its first place.
    EXPECT_EQ(line(trace::Level::info, "app", {{"message", "m"}}, spans),
              R"(,"level":"info","message":"m","target":"app","spans":{"outer":{"c":3},"other":{"b":2}}})" "\n");
}

TEST(JsonLine, LiftsErrorReportFields) {
    trace::Fields fields{{"message", "boom"}, {"type", "halvern::error::Message"},
                         {"location", "src/a.cpp:1:2"}, {"causes", R"(["inner"])"}, {"extra", true}};
    // On this target, type, location and causes move into an error object, with causes written as
    // a JSON array rather than a string; other fields stay under fields.
    EXPECT_EQ(line(trace::Level::error, "halvern::errors", fields),
              R"(,"level":"error","message":"boom","target":"halvern::errors","error":{"type":"halvern::error::Message",)"
              R"("location":"src/a.cpp:1:2","causes":["inner"]},"fields":{"extra":true}})" "\n");
}

TEST(JsonLine, AddsContextValues) {
    const ContextValue values[] = {{"tenant", json::Value(7)}, {"user name", json::Value("ann")}};
    // Context values come after target in a context object, with keys kept as given, spaces
    // included.
    EXPECT_EQ(line(trace::Level::info, "app", {{"message", "m"}}, {}, {}, values),
              R"(,"level":"info","message":"m","target":"app","context":{"tenant":7,"user name":"ann"}})" "\n");
}

TEST(JsonFields, SortsKeysAndAppliesSpanValueRules) {
    trace::Fields fields{{"zeta", 1}, {"alpha", trace::Int128{5}}, {"bytes", trace::Bytes{{1, 2}}},
                         {"otel.name", "x"}, {"r#kind", trace::Debug{"A"}}, {"log.x", trace::Debug{"B"}},
                         {"unset", trace::Empty{}}};
    // Keys come out sorted; unlike event fields, an Int128 is written as a string, Bytes becomes
    // an array, and otel, log and unset fields are dropped.
    EXPECT_EQ(json_fields(fields), R"({"alpha":"5","bytes":[1,2],"kind":"A","zeta":1})");
}

TEST(JsonFields, MergesLaterRecords) {
    std::string stored = json_fields(trace::Fields{{"b", 1}, {"a", 2}});
    // Merging replaces the value of an existing key and adds new keys, keeping the keys sorted.
    ASSERT_TRUE(add_json_fields(stored, trace::Fields{{"b", 3}, {"c", 4}}));
    EXPECT_EQ(stored, R"({"a":2,"b":3,"c":4})");
    ASSERT_TRUE(add_json_fields(stored, trace::Fields{{"otel.status_code", "error"}}));  // adds nothing
    EXPECT_EQ(stored, R"({"a":2,"b":3,"c":4})");
    std::string broken = "{oops";
    // Stored text that does not parse makes the merge return false and leaves the string
    // unchanged.
    EXPECT_FALSE(add_json_fields(broken, trace::Fields{{"a", 1}}));
    EXPECT_EQ(broken, "{oops");
}

}  // namespace
}  // namespace halvern::foundation::logging
