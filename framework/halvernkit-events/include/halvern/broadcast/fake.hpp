#pragma once

#include <halvern/fakes/fake_stack.hpp>
#include <halvern/json/value.hpp>

#include <optional>
#include <string>
#include <typeindex>
#include <vector>

// The broadcast fake: while one is current on the application's stack, every broadcast is
// recorded in it instead of being sent or queued.
namespace halvern::broadcast::fake {

/// A broadcast as it would have left: the message with its data parsed, the connection it would
/// have used, and whether it would have been queued.
struct Recording {
    std::string name;
    std::vector<std::string> channels;
    json::Value data;
    std::optional<std::string> socket;
    std::string connection;
    bool queued = false;
};

/// One recorded broadcast, with the event type that caused it (none without an event).
struct RecordedBroadcast {
    std::optional<std::type_index> event_type;
    Recording recording;
};

/// The state of one broadcast fake, guarded by its stack entry's lock: the broadcasts it took, in
/// order. A current broadcast fake takes every broadcast.
struct BroadcastFake {
    std::vector<RecordedBroadcast> broadcasts;
};

/// The application's installed broadcast fakes (a built-in of its state), the current one last.
using BroadcastFakes = halvern::fakes::FakeStack<BroadcastFake>;

/// Appends a broadcast to `fake` under its lock.
void record(BroadcastFakes::Entry& fake, std::optional<std::type_index> event_type, Recording recording);

}  // namespace halvern::broadcast::fake
