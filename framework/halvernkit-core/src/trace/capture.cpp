/*
 * While a `Capture` lives, the global trace default is a subscriber with one layer that records
 * every event, with the names and fields of its enclosing spans, into a list shared under a mutex.
 * Events from any thread land in the same list. Queries return copies, and destroying the
 * `Capture` restores the previous default through `ScopedDefault`.
 */
#include <halvern/trace/capture.hpp>

namespace halvern::trace::fakes {

namespace {
class CaptureLayer final : public Layer {
public:
    using Sink = std::function<void(CapturedEvent)>;
    explicit CaptureLayer(Sink sink) : sink_(std::move(sink)) {}

    // Accepting all metadata means every span and event is captured, whatever its level.
    bool enabled(const Metadata&) const override { return true; }

    void on_event(const Event& event, const std::vector<SpanView>& spans) override {
        CapturedEvent captured{event.metadata.level, std::string(event.metadata.target),
                               event.fields, {}, {}};
        for (const SpanView& view : spans) {
            // `Subscriber::event` passes spans outermost first, so `spans[i]` pairs with
            // `span_fields[i]` in that order.
            captured.spans.emplace_back(view.record->metadata().name);
            captured.span_fields.push_back(view.record->fields());
        }
        sink_(std::move(captured));
    }

private:
    Sink sink_;
};
}  // namespace

Value CapturedEvent::field(std::string_view name) const {
    for (const Field& f : fields) {
        if (f.name == name) return f.value;
    }
    // A missing field reads as `Empty`.
    return Empty{};
}

std::string CapturedEvent::message() const {
    Value value = field("message");
    // A message that is absent or not text gives an empty string.
    if (const std::string* text = text_of(value)) return *text;
    return {};
}

Capture::Capture() : state_(std::make_shared<State>()) {
    std::vector<std::unique_ptr<Layer>> layers;
    // The sink holds its own reference to the state, so events never write through a dangling
    // `Capture`.
    layers.push_back(std::make_unique<CaptureLayer>([state = state_](CapturedEvent event) {
        std::lock_guard lock(state->mutex);
        state->events.push_back(std::move(event));
    }));
    scope_ = std::make_unique<ScopedDefault>(std::make_unique<Subscriber>(std::move(layers)));
}

Capture::~Capture() = default;

std::vector<CapturedEvent> Capture::events() const {
    std::lock_guard lock(state_->mutex);
    return state_->events;
}

std::vector<CapturedEvent> Capture::events(std::string_view target) const {
    std::vector<CapturedEvent> out;
    std::lock_guard lock(state_->mutex);
    for (const CapturedEvent& event : state_->events) {
        // Targets must match exactly; prefixes do not count.
        if (event.target == target) out.push_back(event);
    }
    return out;
}

}  // namespace halvern::trace::fakes
