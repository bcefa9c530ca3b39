/*
 * Dispatches spans, records and events to at most 64 layers, with one bit per layer in 64-bit
 * masks. Layers that store on demand receive no `on_new_span` when a span is created. Their text
 * is built lazily, the first time an event needs it or when a span's record history fills, by
 * replaying the creation fields and every recorded batch. The global default is installed once and
 * kept for the life of the process, or swapped in for a scope by `ScopedDefault`.
 */
#include <halvern/panic.hpp>
#include <halvern/trace/subscriber.hpp>

#include "trace/current.hpp"

#include <algorithm>
#include <atomic>

namespace halvern::trace {

namespace {
// Null until a subscriber is installed or scoped in.
std::atomic<Subscriber*> global_default{nullptr};

std::optional<Level> most_verbose(std::optional<Level> a, std::optional<Level> b) noexcept {
    if (!a) return b;
    if (!b) return a;
    // A lower level is more verbose; nullopt means off and is skipped in favour of the other
    // argument.
    return *a < *b ? a : b;
}
}  // namespace

Subscriber::Subscriber(std::vector<std::unique_ptr<Layer>> layers) : layers_(std::move(layers)) {
    // Layer sets are 64-bit masks, hence the limit.
    if (layers_.size() > 64) halvern::panic("a subscriber holds at most 64 layers");
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        // Layers with no hint add nothing; if every hint is empty, `may_enable` rejects all
        // levels.
        max_level_ = most_verbose(max_level_, layers_[i]->max_level_hint());
        if (layers_[i]->stores_on_demand()) on_demand_layers_ |= std::uint64_t{1} << i;
    }
}

Subscriber::~Subscriber() = default;

bool Subscriber::may_enable(Level level) const noexcept {
    // A cheap pre-check that runs before asking each layer.
    return max_level_ && level >= *max_level_;
}

bool Subscriber::enabled(const Metadata& metadata) const {
    for (const auto& layer : layers_) {
        if (layer->enabled(metadata)) return true;
    }
    return false;
}

std::shared_ptr<SpanRecord> Subscriber::new_span(Metadata metadata,
                                                 std::shared_ptr<SpanRecord> parent,
                                                 Fields fields) {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        if (layers_[i]->enabled(metadata)) mask |= std::uint64_t{1} << i;
    }
    // When no layer wants the span, it gets no record, and the caller's `Span` is disabled.
    if (mask == 0) return nullptr;
    auto record = std::make_shared<SpanRecord>(metadata, std::move(parent), std::move(fields), mask);
    std::lock_guard lock(record->mutex_);
    // `stored_` gets slots at creation only if some enabled layer builds eagerly; otherwise it
    // stays empty until `build_stored`.
    if ((mask & ~on_demand_layers_) != 0) record->stored_.resize(layers_.size());
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        if (record->enabled_for(i) && !((on_demand_layers_ >> i) & 1u)) {
            layers_[i]->on_new_span(*record, record->fields_, record->stored_[i]);
        }
    }
    return record;
}

void Subscriber::record(SpanRecord& span, std::span<Field> fields) {
    std::lock_guard lock(span.mutex_);
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        if (!span.enabled_for(i)) continue;
        // An on-demand layer sees no records before its text is built; `build_stored` later
        // replays these fields from `recorded_`.
        if (((on_demand_layers_ >> i) & 1u) && !span.stored_built_) continue;
        layers_[i]->on_record(span, fields, span.stored_[i]);
    }
    // A request's span takes a few records: room for them at once spares regrowing the list.
    constexpr std::size_t kFirstRoom = 4;
    // Reserves max(4, n) fields on the first record.
    if (span.recorded_.capacity() == 0) span.recorded_.reserve(std::max(kFirstRoom, fields.size()));
    span.recorded_.insert(span.recorded_.end(), std::make_move_iterator(fields.begin()),
                          std::make_move_iterator(fields.end()));
    // Each batch's end offset into `recorded_` is kept: batches of 2 and 3 fields give ends 2 and
    // 5.
    span.batch_ends_[span.batches_++] = static_cast<std::uint32_t>(span.recorded_.size());
    // A span recorded on again and again keeps a bounded history: its texts are built and the
    // batches folded into the current values.
    if (span.batches_ == SpanRecord::kKeptBatches) {
        build_stored(span);
        span.fold_recorded();
    }
}

void Subscriber::build_stored(const SpanRecord& span) const {
    // Marked built before any work, even when there is nothing to build, so each span is built at
    // most once.
    if (span.stored_built_) return;
    span.stored_built_ = true;
    // With no enabled on-demand layer, there is no text to build.
    if ((span.enabled_layers_ & on_demand_layers_) == 0) return;
    span.stored_.resize(layers_.size());
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        if (!span.enabled_for(i) || !((on_demand_layers_ >> i) & 1u)) continue;
        std::string& stored = span.stored_[i];
        layers_[i]->on_new_span(span, span.fields_, stored);
        std::span<const Field> recorded(span.recorded_);
        std::uint32_t start = 0;
        for (std::size_t b = 0; b < span.batches_; ++b) {
            std::uint32_t end = span.batch_ends_[b];
            // Batches are replayed in their original order and grouping, matching what an eager
            // layer saw.
            layers_[i]->on_record(span, recorded.subspan(start, end - start), stored);
            start = end;
        }
    }
}

std::string Subscriber::stored_text(const SpanRecord& span, std::size_t layer) const {
    std::lock_guard lock(span.mutex_);
    if ((on_demand_layers_ >> layer) & 1u) build_stored(span);
    // When no text was ever stored, any layer reads as empty.
    return layer < span.stored_.size() ? span.stored_[layer] : std::string{};
}

void Subscriber::event(const Metadata& metadata, const Fields& fields, const SpanRecord* current) {
    Event event{metadata, fields};
    std::vector<SpanView> spans;
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        if (!layers_[i]->enabled(metadata)) continue;
        spans.clear();
        // Walks from the current span up to the root, keeping only spans this layer enabled.
        for (const SpanRecord* span = current; span != nullptr; span = span->parent().get()) {
            if (span->enabled_for(i)) spans.push_back(SpanView{span, stored_text(*span, i)});
        }
        // Reversed so the outermost span comes first.
        std::reverse(spans.begin(), spans.end());
        layers_[i]->on_event(event, spans);
    }
}

bool set_global_default(std::unique_ptr<Subscriber> subscriber) {
    Subscriber* expected = nullptr;
    // Only the first install succeeds; on failure the passed subscriber is destroyed on return.
    if (!global_default.compare_exchange_strong(expected, subscriber.get())) return false;
    // The installed default lives for the rest of the process: spans and layers may still be
    // used by threads that outlive `main`.
    subscriber.release();
    return true;
}

Subscriber* global() noexcept {
    // The acquire load sees the subscriber fully constructed before it was published.
    return global_default.load(std::memory_order_acquire);
}

bool enabled(Level level, std::string_view target) {
    Subscriber* subscriber = global();
    if (subscriber == nullptr || !subscriber->may_enable(level)) return false;
    // This is a query only, so the metadata carries no source location.
    Metadata metadata{Metadata::Kind::event, level, "event", target, "", 0};
    return subscriber->enabled(metadata);
}

void event(Level level, std::string_view target, Fields fields, std::source_location location) {
    Subscriber* subscriber = global();
    // The early return avoids building metadata and reading the current span when nothing can be
    // enabled.
    if (subscriber == nullptr || !subscriber->may_enable(level)) return;
    Metadata metadata{Metadata::Kind::event, level, "event", target, location.file_name(),
                      location.line()};
    auto current = detail::current_span();
    subscriber->event(metadata, fields, current.get());
}

void message(Level level, std::string_view target, std::string text, Fields fields,
             std::source_location location) {
    Subscriber* subscriber = global();
    if (subscriber == nullptr || !subscriber->may_enable(level)) return;
    // The text goes first, under the name "message", which `CapturedEvent::message` reads.
    fields.insert(fields.begin(), Field("message", std::move(text)));
    event(level, target, std::move(fields), location);
}

namespace fakes {
ScopedDefault::ScopedDefault(std::unique_ptr<Subscriber> subscriber)
    : subscriber_(std::move(subscriber)),
      previous_(global_default.exchange(subscriber_.get(), std::memory_order_acq_rel)) {}

ScopedDefault::~ScopedDefault() {
    global_default.store(previous_, std::memory_order_release);
}
}  // namespace fakes

}  // namespace halvern::trace
