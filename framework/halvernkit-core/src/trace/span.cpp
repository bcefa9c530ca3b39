/*
 * Each span record keeps its metadata, a process-unique id, its parent, a mask of the layers that
 * want it, and its creation fields. Later-recorded fields and per-layer stored texts are guarded
 * by the record's mutex. A `Span` is a handle that is empty, and so disabled, when there is no
 * subscriber or no layer wants the span; `record` forwards to the global subscriber. `Entered`
 * makes a span current on the thread for its lifetime and then restores the previous one.
 */
#include <halvern/trace/span.hpp>
#include <halvern/trace/subscriber.hpp>

#include "trace/current.hpp"

#include <algorithm>
#include <atomic>

namespace halvern::trace {

namespace {
// Ids only need to be unique, so relaxed increments are enough.
std::atomic<std::uint64_t> next_span_id{1};

Metadata span_metadata(Level level, std::string_view target, std::string_view name,
                       const std::source_location& location) {
    return Metadata{Metadata::Kind::span, level, name, target, location.file_name(),
                    location.line()};
}
}  // namespace

SpanRecord::SpanRecord(Metadata metadata, std::shared_ptr<SpanRecord> parent, Fields fields,
                       std::uint64_t enabled_layers)
    : metadata_(metadata),
      id_(next_span_id.fetch_add(1, std::memory_order_relaxed)),
      parent_(std::move(parent)),
      enabled_layers_(enabled_layers),
      fields_(std::move(fields)) {}

namespace {
// A recorded field replaces the value of an existing field with the same name; new names are
// appended in order.
void fold_into(Fields& current, const Fields& recorded) {
    for (const Field& field : recorded) {
        auto existing = std::find_if(current.begin(), current.end(),
                                     [&](const Field& f) { return f.name == field.name; });
        if (existing != current.end()) {
            existing->value = field.value;
        } else {
            current.push_back(field);
        }
    }
}
}  // namespace

// Returns a merged snapshot: creation fields {a=1} with recorded {a=2, b=3} give {a=2, b=3}.
Fields SpanRecord::fields() const {
    std::lock_guard lock(mutex_);
    Fields current = fields_;
    fold_into(current, recorded_);
    return current;
}

Value SpanRecord::field(std::string_view name) const {
    std::lock_guard lock(mutex_);
    // Recorded fields are searched newest first, so the latest value wins over earlier records and
    // over creation fields.
    for (auto f = recorded_.rbegin(); f != recorded_.rend(); ++f) {
        if (f->name == name) return f->value;
    }
    for (const Field& f : fields_) {
        if (f.name == name) return f.value;
    }
    return Empty{};
}

std::string SpanRecord::stored(std::size_t layer) const {
    std::lock_guard lock(mutex_);
    // A layer with no stored slot reads as an empty string.
    return layer < stored_.size() ? stored_[layer] : std::string{};
}

// Called from `Subscriber::record`, which already holds `mutex_`.
void SpanRecord::fold_recorded() {
    fold_into(fields_, recorded_);
    recorded_.clear();
    batches_ = 0;
}

void Span::record(FieldName name, Value value) const {
    if (!record_) return;
    Field field(name, std::move(value));
    // A single field is passed as a one-element span.
    if (Subscriber* subscriber = global()) subscriber->record(*record_, std::span(&field, 1));
}

void Span::record(Fields fields) const {
    if (!record_ || fields.empty()) return;
    if (Subscriber* subscriber = global()) subscriber->record(*record_, fields);
}

Span Span::current() {
    return Span(detail::current_span());
}

Span span(Level level, std::string_view target, std::string_view name, Fields fields,
          std::source_location location) {
    // The parent is the thread's entered span if there is one, otherwise the task's span.
    return span_with_parent(Span::current(), level, target, name, std::move(fields), location);
}

Span span_with_parent(const Span& parent, Level level, std::string_view target,
                      std::string_view name, Fields fields, std::source_location location) {
    Subscriber* subscriber = global();
    // With no subscriber the span is disabled; a disabled parent yields a null parent record,
    // which makes the new span a root.
    if (subscriber == nullptr) return Span();
    auto record = subscriber->new_span(span_metadata(level, target, name, location),
                                       parent.record(), std::move(fields));
    return Span(std::move(record));
}

// Entering a disabled span leaves the current span unchanged.
Entered::Entered(Span span) noexcept : entered_(!span.is_disabled()) {
    if (entered_) previous_ = detail::swap_current_span(span.record());
}

Entered::~Entered() {
    // Restoring by swap means nested `Entered` objects on one thread must be destroyed in reverse
    // order of creation.
    if (entered_) detail::swap_current_span(std::move(previous_));
}

}  // namespace halvern::trace
