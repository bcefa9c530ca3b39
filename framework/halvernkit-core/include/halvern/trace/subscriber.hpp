#pragma once

#include <halvern/trace/layer.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string_view>
#include <vector>

namespace halvern::trace {

/// The span registry with its layers on top, in order. At most 64 layers.
class Subscriber {
public:
    explicit Subscriber(std::vector<std::unique_ptr<Layer>> layers);
    ~Subscriber();

    /// Whether any layer wants a span or event with this metadata.
    bool enabled(const Metadata& metadata) const;
    /// Whether any layer could want something at `level` (cheap; no target check).
    bool may_enable(Level level) const noexcept;
    /// The most verbose level any layer may enable, or none.
    std::optional<Level> max_level() const noexcept { return max_level_; }

    std::shared_ptr<SpanRecord> new_span(Metadata metadata, std::shared_ptr<SpanRecord> parent,
                                         Fields fields);
    /// Records a batch of fields on `span`, moving them out of `fields`.
    void record(SpanRecord& span, std::span<Field> fields);
    void event(const Metadata& metadata, const Fields& fields, const SpanRecord* current);

private:
    // The texts of the span's layers that store on demand, built once; the caller holds its lock.
    void build_stored(const SpanRecord& span) const;
    // What layer `layer` stored for the span, built first when it stores on demand.
    std::string stored_text(const SpanRecord& span, std::size_t layer) const;

    std::vector<std::unique_ptr<Layer>> layers_;
    std::optional<Level> max_level_;
    std::uint64_t on_demand_layers_ = 0;
};

/// Makes `subscriber` the process-wide default. Returns false, and keeps the one in force, when
/// a default is already set; nothing removes an installed default.
bool set_global_default(std::unique_ptr<Subscriber> subscriber);

/// The process-wide default, or nullptr before one is installed.
Subscriber* global() noexcept;

/// Whether an event at `level` for `target` would reach any layer.
bool enabled(Level level, std::string_view target);

/// Emits an event inside the current span. `target` must be a string literal.
void event(Level level, std::string_view target, Fields fields,
           std::source_location location = std::source_location::current());

/// An event with a message: `fields` follow the "message" field.
void message(Level level, std::string_view target, std::string text, Fields fields = {},
             std::source_location location = std::source_location::current());

namespace fakes {
/// Replaces the process-wide default for the lifetime of the guard, for tests only.
class ScopedDefault {
public:
    explicit ScopedDefault(std::unique_ptr<Subscriber> subscriber);
    ~ScopedDefault();
    ScopedDefault(const ScopedDefault&) = delete;
    ScopedDefault& operator=(const ScopedDefault&) = delete;

private:
    std::unique_ptr<Subscriber> subscriber_;
    Subscriber* previous_;
};
}  // namespace fakes

}  // namespace halvern::trace
