/*
 * Checks the telemetry helpers against fixed inputs: how a request method maps to attribute
 * values, how a duration becomes milliseconds, how a span is marked failed and how an error
 * reaches an event's fields. The span and event tests first create a trace::fakes::Capture so that
 * recorded fields can be read back.
 */
#include <halvern/foundation/telemetry.hpp>
#include <halvern/trace/capture.hpp>
#include <halvern/trace/subscriber.hpp>

#include <gtest/gtest.h>

namespace halvern::foundation::telemetry {
namespace {

using namespace std::chrono_literals;

TEST(Telemetry, HttpMethodAttributes) {
    struct Case {
        std::string_view in, method, word;
        std::optional<std::string> original;
    };
    // Known methods pass through unchanged. An unknown or lower-case method becomes _OTHER with
    // the name word HTTP and keeps its own text in original, so matching is case-sensitive.
    const Case cases[] = {
        {"PATCH", "PATCH", "PATCH", std::nullopt},
        {"GET", "GET", "GET", std::nullopt},
        {"PURGE", "_OTHER", "HTTP", "PURGE"},
        {"get", "_OTHER", "HTTP", "get"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        HttpMethod got = http_method(c.in);
        EXPECT_EQ(got.method, c.method);
        EXPECT_EQ(got.name_word, c.word);
        EXPECT_EQ(got.original, c.original);
    }
}

TEST(Telemetry, DurationMsRoundsToWholeMicroseconds) {
    // 1,234,567,800 ns is 1,234,567.8 µs, which rounds to 1,234,568 µs, giving 1234.568 ms. 500 ns
    // gives 0.001 and 1500 ns gives 0.002, so halves round up.
    EXPECT_DOUBLE_EQ(duration_ms(1'234'567'800ns), 1234.568);
    EXPECT_DOUBLE_EQ(duration_ms(500ns), 0.001);
    EXPECT_DOUBLE_EQ(duration_ms(1500ns), 0.002);
    EXPECT_DOUBLE_EQ(duration_ms(0ns), 0.0);
}

TEST(Telemetry, MarkingASpanFailedSetsOnlyTheStatusCode) {
    trace::fakes::Capture capture;
    trace::Span span = trace::span(trace::Level::info, "halvern::tick", "tick",
                                   {{"tick", "prune"}, {"otel.status_code", trace::Empty{}}});
    // The span was opened with an empty otel.status_code field. Marking it failed fills only that
    // field with "error", and leaves tick and the field count as they were.
    record_error_status(span);
    trace::Fields fields = span.record()->fields();
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].value, trace::Value(std::string("prune")));
    EXPECT_EQ(fields[1].value, trace::Value(std::string("error")));
}

TEST(Telemetry, RecordErrorHandsTheErrorToTheEvent) {
    trace::fakes::Capture capture;
    auto error = error::Error::msg("disk full").context("the session couldn't be saved");
    record_error(error, [](trace::Value value) {
        trace::message(trace::Level::warn, "halvern::session::middleware",
                       "cleaning up expired sessions failed", {{"error", std::move(value)}});
    });
    auto events = capture.events("halvern::session::middleware");
    ASSERT_EQ(events.size(), 1u);
    // The error arrives as an ErrorValue rather than as plain text. Its message puts the context
    // before the cause, joined by ": ".
    auto* value = std::get_if<trace::ErrorValue>(&events[0].fields[1].value);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->message, "the session couldn't be saved: disk full");
}

}  // namespace
}  // namespace halvern::foundation::telemetry
