#pragma once

#include <halvern/trace/metadata.hpp>
#include <halvern/trace/value.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::trace {

class Subscriber;

/// The shared state of one open span: its metadata, parent, current field values and what each
/// layer stored for it (formatted fields). Thread-safe: any task may record on it.
class SpanRecord {
public:
    SpanRecord(Metadata metadata, std::shared_ptr<SpanRecord> parent, Fields fields,
               std::uint64_t enabled_layers);

    /// How many batches of recorded fields a span keeps before it folds them into its values.
    static constexpr std::size_t kKeptBatches = 16;

    const Metadata& metadata() const noexcept { return metadata_; }
    std::uint64_t id() const noexcept { return id_; }
    const std::shared_ptr<SpanRecord>& parent() const noexcept { return parent_; }
    bool enabled_for(std::size_t layer) const noexcept { return (enabled_layers_ >> layer) & 1u; }

    /// The current field values (declared fields included), in declaration order.
    Fields fields() const;
    /// The value of one field, or `Empty` when it was never recorded.
    Value field(std::string_view name) const;
    /// What layer `layer` stored for this span (a copy, taken under the span's lock). A layer that
    /// stores on demand has stored nothing until an event inside the span needed its text.
    std::string stored(std::size_t layer) const;

private:
    friend class Subscriber;
    friend class Span;

    // Folds the recorded batches into `fields_`; the caller holds the lock.
    void fold_recorded();

    Metadata metadata_;
    std::uint64_t id_;
    std::shared_ptr<SpanRecord> parent_;
    std::uint64_t enabled_layers_;
    mutable std::mutex mutex_;
    // The fields as the span opened (or as they stood when `recorded_` was last folded in), and
    // the fields recorded since, in order, with the end of each batch they came in: the current
    // values are the two folded together. One flat list, so a record rarely allocates.
    Fields fields_;
    Fields recorded_;
    std::array<std::uint32_t, kKeptBatches> batch_ends_{};
    std::size_t batches_ = 0;
    // Whether the texts of the layers that store on demand were built.
    mutable bool stored_built_ = false;
    // One text per layer of the subscriber, sized when a layer first stores one.
    mutable std::vector<std::string> stored_;
};

/// A handle on a span. A default-constructed or disabled span ignores every operation, so owners
/// never test whether tracing is on before recording.
class Span {
public:
    Span() = default;
    explicit Span(std::shared_ptr<SpanRecord> record) noexcept : record_(std::move(record)) {}

    bool is_disabled() const noexcept { return record_ == nullptr; }
    const std::shared_ptr<SpanRecord>& record() const noexcept { return record_; }

    /// Records one field; a field that was declared keeps its position, others are appended.
    void record(FieldName name, Value value) const;
    template <class T>
        requires(!std::same_as<std::remove_cvref_t<T>, Value>)
    void record(FieldName name, T&& value) const {
        if (record_) record(name, to_value(std::forward<T>(value)));
    }
    void record(Fields fields) const;

    /// The span the calling task is in (disabled when none).
    static Span current();

    friend bool operator==(const Span& a, const Span& b) noexcept { return a.record_ == b.record_; }

private:
    std::shared_ptr<SpanRecord> record_;
};

/// Opens a span whose parent is the current span. Returns a disabled span when no layer of the
/// installed subscriber wants it. `target` and `name` must be string literals.
Span span(Level level, std::string_view target, std::string_view name, Fields fields = {},
          std::source_location location = std::source_location::current());

/// The same with an explicit parent (a disabled parent makes a root span).
Span span_with_parent(const Span& parent, Level level, std::string_view target,
                      std::string_view name, Fields fields = {},
                      std::source_location location = std::source_location::current());

/// Makes `span` current for the calling thread until destroyed; restores the previous one. A
/// disabled span leaves the current span as it is, so events inside it still see their parents.
/// For synchronous code only: across a `co_await`, use `halvern::trace::instrument`.
class Entered {
public:
    explicit Entered(Span span) noexcept;
    ~Entered();
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

private:
    bool entered_;
    std::shared_ptr<SpanRecord> previous_;
};

}  // namespace halvern::trace
