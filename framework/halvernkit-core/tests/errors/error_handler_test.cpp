/*
 * Tests for ErrorHandler and the report helpers, checked through a Capture that records trace
 * events on the "halvern::errors" target. Each test builds a handler and adds status mappers,
 * ignore rules or reporters as needed. It then calls report_unmarked, report or status_of and
 * checks the returned flag, the status decision, or the captured events' level, message and their
 * type, location and causes fields. Conflict is a leaf error and Wrapper an error whose source()
 * exposes the error it holds, so nesting them builds cause chains of a known depth. The fmt
 * formatters below give both types the display text that the expected messages rely on.
 */
#include <halvern/errors/error_handler.hpp>
#include <halvern/errors/location.hpp>
#include <halvern/errors/panic.hpp>
#include <halvern/errors/report.hpp>
#include <halvern/panic.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/trace/capture.hpp>
#include <halvern/trace/subscriber.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace halvern::errors::handler_test {

// Leaf error with no source; it displays as "conflict".
struct Conflict {};
// Reports inner as its source, so each nested Wrapper adds one level to the cause chain.
struct Wrapper {
    std::shared_ptr<const error::DynError> inner;
    const error::DynError* source() const noexcept { return inner.get(); }
};

}  // namespace halvern::errors::handler_test

template <>
struct fmt::formatter<halvern::errors::handler_test::Conflict> : fmt::formatter<std::string_view> {
    auto format(const halvern::errors::handler_test::Conflict&, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format("conflict", ctx);
    }
};
template <>
struct fmt::formatter<halvern::errors::handler_test::Wrapper> : fmt::formatter<std::string_view> {
    auto format(const halvern::errors::handler_test::Wrapper& w, fmt::format_context& ctx) const {
        // Prefixes the inner error's text, so two Wrappers around a Conflict display as "wrapped:
        // wrapped: conflict".
        return fmt::formatter<std::string_view>::format(fmt::format("wrapped: {}", *w.inner), ctx);
    }
};

namespace halvern::errors::handler_test {
namespace {

using error::Error;
using trace::fakes::Capture;

// Gives "<absent>" when text_of finds no text for the field, so a test can check that a field is
// absent with a plain string comparison.
std::string text(const trace::fakes::CapturedEvent& event, std::string_view field) {
    trace::Value value = event.field(field);
    const std::string* found = trace::text_of(value);
    return found != nullptr ? *found : "<absent>";
}

TEST(ErrorHandler, ReportsOnlyServerErrors) {
    Capture capture;
    ErrorHandler handler;
    // 404 falls below the server-error range and 600 above it, so both calls return false and log
    // nothing.
    EXPECT_FALSE(handler.report_unmarked(Error::with_status(404)));
    EXPECT_FALSE(handler.report_unmarked(Error::with_status(600)));
    EXPECT_TRUE(handler.report_unmarked(Error::with_status(503)));
    // Holds the line of the next statement for the expected location, so it must stay directly
    // above that call.
    unsigned line = __LINE__ + 1;
    EXPECT_TRUE(handler.report_unmarked(Error::msg("disk full")));
    auto events = capture.events("halvern::errors");
    // The 503 error and the message error are logged; the 404 and the 600 produced no events.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].level, trace::Level::error);
    EXPECT_EQ(events[1].message(), "disk full");
    EXPECT_EQ(text(events[1], "type"), "halvern::error::Message");
    // The location is the path from halvernkit-core on, then the line and the column. Only the
    // prefix is compared, so the column is not pinned.
    EXPECT_TRUE(text(events[1], "location").starts_with(
        fmt::format("halvernkit-core/tests/errors/error_handler_test.cpp:{}:", line)));
}

TEST(ErrorHandler, ErrorsNobodyClaimsAre500) {
    ErrorHandler handler;
    Error plain = Error::make(Conflict{});
    // No mapper is registered and Conflict has no status of its own, so the decision falls back to
    // 500 with no error recorded as the decider.
    error::StatusDecision decision = handler.status_of(plain);
    EXPECT_EQ(decision.status, 500);
    EXPECT_EQ(decision.decided_by, nullptr);
    Capture capture;
    // A 500 counts as a server error, so the error is reported and logged once.
    EXPECT_TRUE(handler.report_unmarked(plain));
    EXPECT_EQ(capture.events("halvern::errors").size(), 1u);
}

TEST(ErrorHandler, TheLaterStatusMapperDecides) {
    ErrorHandler handler;
    // Two mappers for the same type; the test expects the one added last, 503, to win.
    handler.map_status<Conflict>(409);
    handler.map_status<Conflict>(503);
    // The Conflict is the Wrapper's source, so the mapper can only match by walking the cause
    // chain, and decided_by points at that inner error.
    Error wrapped = Error::make(Wrapper{error::make_dyn(Conflict{})});
    error::StatusDecision decision = handler.status_of(wrapped);
    EXPECT_EQ(decision.status, 503);
    ASSERT_NE(decision.decided_by, nullptr);
    EXPECT_TRUE(decision.decided_by->is<Conflict>());
    // The error's own status comes first.
    EXPECT_EQ(handler.status_of(Error::make_with_status(418, Conflict{})).status, 418);
}

TEST(ErrorHandler, IgnoredErrorsReachNeitherReportersNorTheLog) {
    Capture capture;
    ErrorHandler handler;
    int calls = 0;
    // An ignored error returns false, calls no reporter and leaves no event.
    handler.add_ignore([](const Error& e) { return e.is<Conflict>(); });
    handler.add_reporter([&](const Error&) { ++calls; });
    EXPECT_FALSE(handler.report_unmarked(Error::make(Conflict{})));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(capture.events("halvern::errors").empty());
    EXPECT_TRUE(handler.report_unmarked(Error::msg("other")));
    EXPECT_EQ(calls, 1);
}

TEST(ErrorHandler, APanickingReporterIsReportedAndTheOthersStillRun) {
    Capture capture;
    ErrorHandler handler;
    std::vector<std::string> seen;
    std::source_location raised;
    // The handler is expected to catch this panic without writing to stderr, log it as its own
    // error, and still run the second reporter.
    handler.add_reporter([&](const Error&) {
        raised = std::source_location::current();
        halvern::panic("reporter broke", raised);
    });
    handler.add_reporter([&](const Error& e) { seen.push_back(e.to_string()); });
    testing::internal::CaptureStderr();
    EXPECT_TRUE(handler.report_unmarked(Error::msg("original")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(seen, std::vector<std::string>{"original"});
    auto events = capture.events("halvern::errors");
    // The panic event comes before the original error's event, so reporters run before the
    // original error is logged.
    ASSERT_EQ(events.size(), 2u);
    std::string where = location_string(raised);
    // The panic text carries the raise site captured inside the reporter, formatted by
    // location_string.
    EXPECT_EQ(events[0].message(), fmt::format("panic at {}: reporter broke", where));
    EXPECT_EQ(text(events[0], "type"), "halvern::errors::panic::Panic");
    EXPECT_EQ(text(events[0], "location"), where);
    EXPECT_EQ(events[1].message(), "original");
}

// A log channel that skips marked report events.
class SkipMarked final : public trace::Layer {
public:
    explicit SkipMarked(std::vector<std::string>& shown) : shown_(shown) {}
    bool enabled(const trace::Metadata&) const override { return true; }
    void on_event(const trace::Event& event, const std::vector<trace::SpanView>&) override {
        // The marker is set only while a marked report is logged, so events from handler.report
        // are dropped here and events from report_unmarked pass.
        if (report::marker_set()) return;
        for (const trace::Field& field : event.fields) {
            if (field.name == "message") shown_.push_back(*trace::text_of(field.value));
        }
    }

private:
    // Held by reference, so the vector must outlive the layer; the test declares it before the
    // subscriber.
    std::vector<std::string>& shown_;
};

TEST(ErrorHandler, MarkedReportsAreSkippedByChannelsThatAskForIt) {
    std::vector<std::string> shown;
    std::vector<std::unique_ptr<trace::Layer>> layers;
    layers.push_back(std::make_unique<SkipMarked>(shown));
    // Only this layer is installed as the default for the test's scope, so every event goes
    // through SkipMarked.
    trace::fakes::ScopedDefault scope(std::make_unique<trace::Subscriber>(std::move(layers)));
    ErrorHandler handler;
    EXPECT_TRUE(handler.report(Error::msg("marked")));
    // The marker is cleared once report returns, so later events are not skipped.
    EXPECT_FALSE(report::marker_set());
    EXPECT_TRUE(handler.report_unmarked(Error::msg("unmarked")));
    EXPECT_EQ(shown, std::vector<std::string>{"unmarked"});
}

TEST(ReportEvent, APanicErrorCarriesThePanicsLocation) {
    auto caught = panic::catch_call([] { halvern::panic("inside"); });
    ASSERT_FALSE(caught);
    Error e = panic::Panic::into_error(caught.error());
    report::ReportFields fields = report::fields_of(e);
    // The converted error has no location of its own, yet fields_of still finds one, taken from
    // the Panic it holds.
    ASSERT_FALSE(e.location());
    ASSERT_TRUE(fields.location);
    EXPECT_TRUE(fields.location->starts_with("halvernkit-core/tests/errors/error_handler_test.cpp:"));
    // Also when the panic is a source of another error.
    Error outer = Error::make(Wrapper{e.boxed()}).without_location();
    EXPECT_EQ(report::fields_of(outer).location, fields.location);
}

TEST(ReportEvent, CausesListTheSourcesAsACompactJsonArray) {
    Error e = Error::make(Wrapper{error::make_dyn(Wrapper{error::make_dyn(Conflict{})})}).without_location();
    report::ReportFields fields = report::fields_of(e);
    EXPECT_EQ(fields.message, "wrapped: wrapped: conflict");
    // Each source below the top error is listed outer first, as a JSON array without spaces.
    EXPECT_EQ(fields.causes, R"(["wrapped: conflict","conflict"])");
    EXPECT_EQ(fields.location, std::nullopt);

    report::ReportFields bare = report::fields_of(Error::msg("say \"x\"\n"));
    // A Message error has no sources, so causes is absent rather than an empty array.
    EXPECT_EQ(bare.causes, std::nullopt);
    report::ReportFields quoted = report::fields_of(Error::make(Wrapper{error::make_dyn(error::Message{"a\"b\n"})}));
    // Quotes and newlines in a cause appear as JSON string escapes.
    EXPECT_EQ(quoted.causes, R"(["a\"b\n"])");
}

TEST(ReportEvent, FieldsAreAbsentWhenUnknown) {
    Capture capture;
    // A leaf error with its location removed, so the event carries neither a location nor causes.
    report::log_error(Error::make(Conflict{}).without_location(), false);
    auto events = capture.events("halvern::errors");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(text(events[0], "location"), "<absent>");
    EXPECT_EQ(text(events[0], "causes"), "<absent>");
}

TEST(Report, GoesThroughTheContextInsideTheApplication) {
    Capture capture;
    // Inside testkit::App, report goes through the application's handler, which does not log the
    // 404 client error.
    testkit::App().sync([] { report::report(Error::with_status(404)); });
    EXPECT_TRUE(capture.events("halvern::errors").empty());
    // Outside the application every error is logged, whatever its status.
    report::report(Error::with_status(404));
    // report also takes a plain error value such as Conflict and logs it under its type name.
    report::report(Conflict{});
    auto events = capture.events("halvern::errors");
    ASSERT_EQ(events.size(), 2u);
    // An error that has only a status displays the status reason phrase.
    EXPECT_EQ(events[0].message(), "Not Found");
    EXPECT_EQ(text(events[1], "type"), "halvern::errors::handler_test::Conflict");
}

}  // namespace
}  // namespace halvern::errors::handler_test
