#pragma once

#include <halvern/trace/metadata.hpp>
#include <halvern/trace/span.hpp>
#include <halvern/trace/value.hpp>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace halvern::trace {

/// One event as a layer sees it. The field list is in declaration order, "message" first when
/// the event has one.
struct Event {
    const Metadata& metadata;
    const Fields& fields;
};

/// One span enclosing an event, as one layer kept it: the record and the text the layer stored.
struct SpanView {
    const SpanRecord* record;
    std::string stored;
};

/// A destination of spans and events (a log channel, a test capture). Layers are called on the
/// thread that emits; an implementation that writes somewhere slow hands the line to a queue.
class Layer {
public:
    virtual ~Layer() = default;

    /// Whether this layer wants the span or event at all. Spans it refuses are skipped in the
    /// span lists it receives later.
    virtual bool enabled(const Metadata& metadata) const = 0;

    /// The most verbose level this layer may enable (`std::nullopt`: nothing), for the fast path.
    virtual std::optional<Level> max_level_hint() const { return Level::trace; }

    /// Whether `on_new_span` and `on_record` do nothing but build the span's stored text. Such a
    /// layer's text is built only when an event inside the span first needs it, by replaying the
    /// fields as the span opened and as they were recorded since, in order: a span no event
    /// reaches costs no formatting.
    virtual bool stores_on_demand() const { return false; }

    /// A new span that this layer enabled: `stored` starts empty and is kept for the span. Called
    /// under the span's lock: use `fields`, not the record's accessors.
    virtual void on_new_span(const SpanRecord& span, const Fields& fields, std::string& stored) {
        (void)span, (void)fields, (void)stored;
    }

    /// Fields recorded on an open span after it was created (under the span's lock, as above).
    virtual void on_record(const SpanRecord& span, std::span<const Field> fields, std::string& stored) {
        (void)span, (void)fields, (void)stored;
    }

    /// An event this layer enabled, with the enclosing spans it kept, outermost first.
    virtual void on_event(const Event& event, const std::vector<SpanView>& spans) = 0;
};

}  // namespace halvern::trace
