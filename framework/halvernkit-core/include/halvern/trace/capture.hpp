#pragma once

#include <halvern/trace/layer.hpp>
#include <halvern/trace/subscriber.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halvern::trace::fakes {

/// One captured event: its metadata, fields and the names of its enclosing spans (outermost
/// first) with their current fields.
struct CapturedEvent {
    Level level;
    std::string target;
    Fields fields;
    std::vector<std::string> spans;
    std::vector<Fields> span_fields;

    /// The field's value, or `Empty` when the event has no such field.
    Value field(std::string_view name) const;
    /// The "message" field's text, or "" when there is none.
    std::string message() const;
};

/// Installs, for the lifetime of the object, a subscriber with one layer that keeps every span
/// and event at every level. Tests read what was emitted through `events()`.
class Capture {
public:
    Capture();
    ~Capture();

    std::vector<CapturedEvent> events() const;
    /// Events of one target, in emission order.
    std::vector<CapturedEvent> events(std::string_view target) const;

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<CapturedEvent> events;
    };
    std::shared_ptr<State> state_;
    std::unique_ptr<ScopedDefault> scope_;
};

}  // namespace halvern::trace::fakes
