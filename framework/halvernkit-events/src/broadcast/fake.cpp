/*
 * Appends a broadcast, paired with its event type, to a fake's recording while holding that fake's
 * mutex.
 */
#include <halvern/broadcast/fake.hpp>

namespace halvern::broadcast::fake {

void record(BroadcastFakes::Entry& fake, std::optional<std::type_index> event_type, Recording recording) {
    std::lock_guard lock(fake.mutex);
    fake.recording.broadcasts.push_back({event_type, std::move(recording)});
}

}  // namespace halvern::broadcast::fake
