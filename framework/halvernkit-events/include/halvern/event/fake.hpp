#pragma once

#include <halvern/event/event_type.hpp>
#include <halvern/fakes/fake_stack.hpp>

#include <optional>
#include <set>
#include <string_view>
#include <typeindex>
#include <vector>

// The event fake: while one that covers an event's type is current on the dispatcher's stack, the
// event is recorded in it instead of being broadcast or reaching a listener.
namespace halvern::event::fake {

/// One recorded event: its type's full name and the handle listeners would have received.
struct DispatchedEvent {
    std::string_view name;
    SharedEvent event;
};

/// The state of one event fake, guarded by its stack entry's lock. With `only` unset it covers
/// every type not in `except`; with `only` set, only those of its types not in `except`.
struct EventFake {
    std::vector<DispatchedEvent> dispatched;
    std::set<std::type_index> except;
    std::optional<std::set<std::type_index>> only;

    [[nodiscard]] bool covers(std::type_index type) const {
        return !except.contains(type) && (!only || only->contains(type));
    }
    void record(std::string_view name, SharedEvent event) { dispatched.push_back({name, std::move(event)}); }
};

/// The installed event fakes of one dispatcher, the current one installed last.
using EventFakes = halvern::fakes::FakeStack<EventFake>;

}  // namespace halvern::event::fake
