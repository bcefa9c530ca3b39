/*
 * Tests the text output: text_fields renders fields as key=value pairs, text_line builds a whole
 * line from timestamp, padded level, span prefixes, target, message, fields and context, and
 * request_line rewrites request messages into columns. The helpers build events and spans at a
 * fixed time, with each span's fields rendered beforehand by fields_text, the form text_line
 * prints inside the span's braces. TextSettings options switch colours, console-channel skipping
 * and the compact request form.
 */
#include <halvern/foundation/logging/text_fields.hpp>
#include <halvern/foundation/logging/text_line.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace halvern::foundation::logging {
namespace {

using std::chrono::system_clock;

// 2026-12-14T04:31:45.123456Z
const system_clock::time_point kEventTime =
    system_clock::time_point(std::chrono::microseconds(1'797'222'705'123'456));

std::string fields_text(const trace::Fields& fields) {
    std::string out;
    text_fields(out, fields, false);
    return out;
}

// Every span made here has the target halvern::queue and no parent.
std::shared_ptr<trace::SpanRecord> make_span(std::string_view name, const trace::Fields& fields) {
    trace::Metadata metadata{trace::Metadata::Kind::span, trace::Level::info, name, "halvern::queue",
                             "", 0};
    return std::make_shared<trace::SpanRecord>(metadata, nullptr, fields, 1);
}

std::string line(const TextSettings& settings, trace::Level level, std::string_view target,
                 const trace::Fields& fields, const std::vector<trace::SpanView>& spans = {},
                 std::span<const ContextValue> context = {}, bool marker = false) {
    trace::Metadata metadata{trace::Metadata::Kind::event, level, "event", target, "", 0};
    trace::Event event{metadata, fields};
    std::string out;
    text_line(settings, LineInput{event, spans, kEventTime, context, marker}, out);
    return out;
}

// The level is padded to five characters, the span prints as name{fields}, and the message comes
// before the remaining fields.
TEST(TextLine, WritesTheStandardLine) {
    auto job = make_span("job", {{"id", 7}});
    std::vector<trace::SpanView> spans{{job.get(), fields_text({{"id", 7}})}};
    EXPECT_EQ(line({}, trace::Level::info, "halvern::queue", {{"message", "Done"}, {"tries", 2}}, spans),
              "2026-12-14T04:31:45.123456Z  INFO job{id=7}: halvern::queue: Done tries=2\n");
    // With no message, the fields follow the target and colon directly.
    EXPECT_EQ(line({}, trace::Level::error, "app", {{"count", 3u}}),
              "2026-12-14T04:31:45.123456Z ERROR app: count=3\n");
}

TEST(TextLine, ColoursWrapEachPart) {
    std::string out = line({.colours = true}, trace::Level::warn, "app", {{"message", "hi"}});
    // The timestamp, target and colon are dimmed separately, the level gets its own colour, and
    // the message stays plain.
    EXPECT_EQ(out, "\x1b[2m2026-12-14T04:31:45.123456Z\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mapp\x1b[0m"
                   "\x1b[2m:\x1b[0m hi\n");
}

// Debug text stays bare for Some(3) and [1, 2] but is quoted when it holds "Some(a b)", an equals
// sign, or nothing at all.
TEST(TextFields, FormatsEachKindOfValue) {
    struct Case {
        const char* name;
        trace::Fields fields;
        std::string_view text;
    };
    const Case cases[] = {
        {"text is quoted", {{"key", "a \"b\"\n"}}, R"x(key="a \"b\"\n")x"},
        {"integer", {{"n", 42}}, "n=42"},
        {"bare debug", {{"v", trace::Debug{"Some(3)"}}}, "v=Some(3)"},
        {"debug with space", {{"v", trace::Debug{"Some(a b)"}}}, R"x(v="Some(a b)")x"},
        {"debug with equals", {{"v", trace::Debug{"a=b"}}}, R"x(v="a=b")x"},
        {"debug list", {{"v", trace::Debug{"[1, 2]"}}}, "v=[1, 2]"},
        {"empty debug", {{"v", trace::Debug{""}}}, R"x(v="")x"},
        {"no message first", {{"a", 1}, {"b", true}}, "a=1 b=true"},
        {"telemetry and log fields dropped", {{"http.route", "/x"}, {"log.target", "x"}, {"a", 1}}, "a=1"},
        {"raw prefix", {{"r#type", "x"}}, R"x(type="x")x"},
        {"unrecorded", {{"otel.kind", trace::Empty{}}, {"status", trace::Empty{}}}, ""},
        {"error with sources", {{"error", trace::ErrorValue{"outer", {"inner", "root"}}}},
         "error=outer error.sources=[inner, root]"},
        {"message is plain", {{"message", "Done"}, {"x", 1}}, "Done x=1"},
    };
    for (const Case& c : cases) {
        // Names the failing case in the test output, since every case runs the same assertion.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fields_text(c.fields), c.text);
    }
}

TEST(TextLine, AppendsContextValues) {
    const ContextValue values[] = {{"tenant", json::Value(7)}, {"user name", json::Value("ann")},
                                   {"é_1", json::Value(true)}};
    // Context values follow the fields; a key with a space is quoted, é_1 stays bare, and string
    // values are quoted.
    EXPECT_EQ(line({}, trace::Level::info, "app", {{"message", "hi"}}, {}, values),
              "2026-12-14T04:31:45.123456Z  INFO app: hi tenant=7 \"user name\"=\"ann\" é_1=true\n");
}

TEST(TextLine, ConsoleChannelsSkipMarkedReports) {
    trace::Fields fields{{"message", "boom"}};
    // A marked report is left out of a console channel entirely, yet a non-console channel still
    // writes it.
    EXPECT_EQ(line({.console_channel = true}, trace::Level::error, "halvern::errors", fields, {}, {}, true), "");
    EXPECT_NE(line({.console_channel = false}, trace::Level::error, "halvern::errors", fields, {}, {}, true), "");
}

TEST(RequestLine, WritesTheCompactForm) {
    TextSettings settings{.console_channel = true, .request_line = true};
    trace::Fields fields{{"message", "DELETE /posts/7 302 1.4ms"}, {"status", 302}, {"duration_ms", 1.4}};
    // The compact form pads the method to eight columns, then writes status, path and duration
    // separated by two spaces.
    EXPECT_EQ(line(settings, trace::Level::info, "halvern::request", fields), "DELETE  302  /posts/7  1.4ms\n");
    // Only request events with status and duration take the compact form.
    EXPECT_NE(line(settings, trace::Level::info, "halvern::request", {{"message", "GET / 200 1ms"}}),
              "GET      200  /  1ms\n");
}

TEST(RequestLine, KeepsDurationsThatHoldASpace) {
    std::string out;
    request_line("GET /posts 200 2m 5s", false, 0, out);
    // Everything after the status is kept as the duration, including its inner space.
    EXPECT_EQ(out, "GET     200  /posts  2m 5s\n");
}

TEST(RequestLine, LeavesOtherMessagesAsTheyAre) {
    std::string out;
    request_line("GET /posts", false, 0, out);
    // A message without a status and duration is written unchanged, followed by a newline.
    EXPECT_EQ(out, "GET /posts\n");
    out.clear();
    request_line("GET /x 20 1ms", true, 3, out);  // a status that isn't three characters: no colour
    // The columns are still produced; only the colour is left off.
    EXPECT_NE(out.find(" 20  /x  "), std::string::npos);
}

}  // namespace
}  // namespace halvern::foundation::logging
