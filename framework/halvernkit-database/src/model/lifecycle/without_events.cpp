#include <halvern/model/lifecycle/without_events.hpp>

#include <cstdint>
#include <memory>

namespace halvern::model::lifecycle {
namespace {

// Spawned tasks copy their parent's locals, so the flag records the task that set it and counts
// only for that task.
struct EventsOff {
    std::uint64_t task_id = 0;
};

const task::TaskLocal<const EventsOff> kEventsOff;

}  // namespace

task::LocalsPtr detail::events_off_locals() {
    return kEventsOff.with(std::make_shared<const EventsOff>(EventsOff{task::current_task_id()}));
}

bool events_off() noexcept {
    const EventsOff* off = kEventsOff.try_get();
    return off != nullptr && off->task_id == task::current_task_id();
}

}  // namespace halvern::model::lifecycle
