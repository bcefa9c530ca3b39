/*
 * Tests the trace machinery: filter directives and their most verbose level, events carrying
 * fields and the spans entered around them, nesting and restoring of the current span, disabled
 * spans without a subscriber, and records from several threads. The `Storing` layer is installed
 * twice, once formatting span text as fields arrive and once on demand, and the test checks that
 * both give the same text. A final test checks how C++ values map onto trace value kinds.
 */
#include <halvern/trace/capture.hpp>
#include <halvern/trace/filter.hpp>
#include <halvern/trace/span.hpp>
#include <halvern/trace/subscriber.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace halvern::trace {
namespace {

struct FilterCase {
    std::string_view directives;
    Level level;
    std::string_view target;
    // Whether a filter parsed from `directives` lets an event at `level` and `target` through.
    bool enabled;
};

TEST(Filter, FollowsDirectives) {
    // The longest matching target prefix wins: under "debug,halvern=warn,halvern::db=trace",
    // halvern::db::pool passes trace, but halvern::cache only matches halvern=warn and refuses
    // info. Level names accept aliases and any case, entries that don't parse are skipped, and
    // when nothing parses only errors pass.
    const FilterCase cases[] = {
        {"info", Level::info, "halvern::queue", true},
        {"info", Level::debug, "halvern::queue", false},
        {"info,halvern::db=debug", Level::debug, "halvern::db", true},
        {"info,halvern::db=debug", Level::debug, "halvern::dbx", true},  // plain prefix match
        {"info,halvern::db=debug", Level::debug, "halvern::queue", false},
        {"debug,halvern=warn,halvern::db=trace", Level::trace, "halvern::db::pool", true},
        {"debug,halvern=warn,halvern::db=trace", Level::info, "halvern::cache", false},
        {"warning", Level::warn, "app", true},
        {"NOTICE", Level::info, "app", true},
        {"critical", Level::warn, "app", false},
        {"off", Level::error, "app", false},
        {"", Level::error, "app", true},  // nothing parses: only errors
        {"", Level::warn, "app", false},
        {"bogus,=info,x=loud", Level::error, "app", true},
        {"bogus,=info,x=loud", Level::info, "app", false},
        {" debug , app = trace ", Level::trace, "app", true},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(std::string(c.directives) + " / " + std::string(c.target));
        EXPECT_EQ(Filter::parse(c.directives).enabled(c.level, c.target), c.enabled);
    }
}

TEST(Filter, ReportsMostVerboseLevel) {
    // The most verbose level across all directives; "off" has none; a default filter allows
    // errors.
    EXPECT_EQ(Filter::parse("warn,halvern::db=trace").max_level(), Level::trace);
    EXPECT_EQ(Filter::parse("off").max_level(), std::nullopt);
    EXPECT_EQ(Filter().max_level(), Level::error);
}

TEST(Trace, EventsCarryFieldsAndEnclosingSpans) {
    fakes::Capture capture;
    // `Empty{}` declares the field without a value, so a later record fills its slot.
    Span job = span(Level::info, "halvern::queue", "job", {{"id", 7}, {"otel.status_code", Empty{}}});
    {
        Entered entered(job);
        message(Level::info, "halvern::queue", "Done", {{"tries", 2}, {"ok", true}});
        job.record("otel.status_code", "error");
    }
    message(Level::warn, "halvern::queue", "outside");

    auto events = capture.events("halvern::queue");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message(), "Done");
    EXPECT_EQ(events[0].field("tries"), Value(std::int64_t{2}));
    EXPECT_EQ(events[0].field("ok"), Value(true));
    ASSERT_EQ(events[0].spans, std::vector<std::string>{"job"});
    // The event after the `Entered` scope carries no span.
    EXPECT_EQ(events[1].spans.size(), 0u);
    // A declared field keeps its place when it is recorded later.
    Fields fields = job.record()->fields();
    ASSERT_EQ(fields.size(), 2u);
    // The field recorded later stays second, in its declared place, rather than moving to the end.
    EXPECT_EQ(fields[1].name, "otel.status_code");
    EXPECT_EQ(fields[1].value, Value(std::string("error")));
}

TEST(Trace, NestedSpansAreListedOutermostFirstAndRestored) {
    fakes::Capture capture;
    Span outer = span(Level::info, "halvern::request", "request");
    {
        Entered a(outer);
        Span inner = span(Level::debug, "halvern::db", "db_query");
        // A span created while `outer` is entered takes it as parent.
        EXPECT_EQ(inner.record()->parent(), outer.record());
        {
            Entered b(inner);
            message(Level::info, "t", "inside");
        }
        // Leaving the inner scope restores `outer` as the current span.
        EXPECT_EQ(Span::current(), outer);
        message(Level::info, "t", "after");
    }
    // Leaving every scope leaves a disabled span as the current one.
    EXPECT_TRUE(Span::current().is_disabled());
    auto events = capture.events("t");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].spans, (std::vector<std::string>{"request", "db_query"}));
    EXPECT_EQ(events[1].spans, (std::vector<std::string>{"request"}));
}

TEST(Trace, NothingIsRecordedWithoutSubscriber) {
    Span s = span(Level::info, "halvern::task", "background");
    EXPECT_TRUE(s.is_disabled());
    s.record("otel.status_code", "error");  // a no-op, not a crash
    EXPECT_FALSE(enabled(Level::error, "halvern::errors"));
}

TEST(Trace, SpansCanBeRecordedFromManyThreads) {
    fakes::Capture capture;
    Span s = span(Level::info, "halvern::queue", "job");
    std::vector<std::thread> threads;
    const FieldName names[] = {"field0", "field1", "field2", "field3"};
    for (int t = 0; t < 4; ++t) {
        // Each thread holds a copy of `s`, and all copies record into the same span record.
        threads.emplace_back([s, name = names[t]] {
            for (int i = 0; i < 200; ++i) s.record(name, i);
        });
    }
    for (auto& thread : threads) thread.join();
    Fields fields = s.record()->fields();
    ASSERT_EQ(fields.size(), 4u);
    // Each thread writes only its own field name, so every field ends at that thread's last value,
    // 199, and there are exactly four fields.
    for (const Field& f : fields) EXPECT_EQ(f.value, Value(std::int64_t{199}));
}

// Writes each field as `name=value;` into the span's stored text, on opening and on each record,
// and keeps the stored texts of the spans enclosing each event; on demand or as they happen.
class Storing final : public Layer {
public:
    explicit Storing(bool on_demand) : on_demand_(on_demand) {}
    bool enabled(const Metadata&) const override { return true; }
    bool stores_on_demand() const override { return on_demand_; }
    // `formatted_` counts every formatting call, which shows whether an on-demand layer formatted
    // anything.
    void on_new_span(const SpanRecord&, const Fields& fields, std::string& stored) override {
        ++formatted_;
        append(stored, fields);
    }
    void on_record(const SpanRecord&, std::span<const Field> fields, std::string& stored) override {
        ++formatted_;
        append(stored, fields);
    }
    // One line per event, with each enclosing span's stored text in brackets.
    void on_event(const Event&, const std::vector<SpanView>& spans) override {
        std::string line;
        for (const SpanView& view : spans) line += "[" + view.stored + "]";
        lines_.push_back(line);
    }
    int formatted() const { return formatted_; }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    // Appends rather than replaces, so the stored text grows by each record's fields in turn.
    static void append(std::string& stored, std::span<const Field> fields) {
        for (const Field& f : fields) stored += std::string(f.name) + "=" + debug_text(f.value) + ";";
    }
    bool on_demand_;
    int formatted_ = 0;
    std::vector<std::string> lines_;
};

// A layer that stores on demand sees, in each event, the same texts as one that formats as the
// fields come, however many records came before or after the first event; a span no event
// reaches is never formatted for it.
TEST(Trace, SpanTextsBuiltOnDemandMatchTheOnesBuiltAsFieldsCome) {
    // Different numbers of records land on `outer` before the first event, including none.
    for (int records : {0, 1, 15, 16, 40}) {
        SCOPED_TRACE(records);
        auto eager = std::make_unique<Storing>(false);
        auto lazy = std::make_unique<Storing>(true);
        Storing& eager_layer = *eager;
        Storing& lazy_layer = *lazy;
        std::vector<std::unique_ptr<Layer>> layers;
        layers.push_back(std::move(eager));
        layers.push_back(std::move(lazy));
        fakes::ScopedDefault installed(std::make_unique<Subscriber>(std::move(layers)));

        {
            Span unseen = span(Level::info, "t", "unseen", {{"id", 1}});
            unseen.record("n", 2);
        }
        // No event reached `unseen`, so the on-demand layer never formatted it.
        EXPECT_EQ(lazy_layer.formatted(), 0);

        Span outer = span(Level::info, "t", "outer", {{"id", 7}, {"status", Empty{}}});
        Entered in_outer(outer);
        Span inner = span(Level::info, "t", "inner", {{"path", "/a"}});
        Entered in_inner(inner);
        // Even rounds record `status` and odd rounds `extra`, so `extra` exists only when there is
        // more than one record.
        for (int i = 0; i < records; ++i) outer.record(i % 2 == 0 ? FieldName("status") : FieldName("extra"), i);
        message(Level::info, "t", "first");
        outer.record("status", 500);
        inner.record("route", "/a/{id}");
        message(Level::info, "t", "second");

        ASSERT_EQ(lazy_layer.lines().size(), 2u);
        // Both layers must give identical bracketed lines for both events.
        EXPECT_EQ(lazy_layer.lines(), eager_layer.lines());
        EXPECT_EQ(outer.record()->field("status"), Value(std::int64_t{500}));
        Fields fields = outer.record()->fields();
        ASSERT_GE(fields.size(), 2u);
        EXPECT_EQ(fields[1].name, "status");
        // With records > 1 the fields are id, status and extra (3); otherwise only id and status
        // (2).
        EXPECT_EQ(fields.size(), records > 1 ? 3u : 2u);
    }
}

TEST(Value, MapsCppValuesOntoTheirKinds) {
    EXPECT_TRUE(std::holds_alternative<bool>(to_value(true)));
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(to_value(-3)));
    EXPECT_TRUE(std::holds_alternative<std::uint64_t>(to_value(3u)));
    // Signed ints map to int64, unsigned ints to uint64, and float widens to double.
    EXPECT_TRUE(std::holds_alternative<double>(to_value(1.5f)));
    EXPECT_TRUE(std::holds_alternative<std::string>(to_value("text")));
    // An Int128 value beyond 64 bits keeps its full decimal text.
    EXPECT_EQ(debug_text(to_value(Int128{-1} * (Int128{1} << 100))), "-1267650600228229401496703205376");
    // Strings are quoted, and an embedded quote is escaped.
    EXPECT_EQ(debug_text(to_value(std::string("a\"b"))), "\"a\\\"b\"");
}

}  // namespace
}  // namespace halvern::trace
