/*
 * Dispatches an event from the current context to broadcasting and to the registered listeners,
 * taking database transactions and event fakes into account. Outside a transaction scope, or for
 * an event type declared immediate, everything runs at once. Inside a scope, listeners marked
 * immediate run at once, while broadcasting and the other listeners wait for the commit. A current
 * fake that covers the event type records the event instead of broadcasting it or calling any
 * listener, and fake entries are read and written only under their own mutex.
 * dispatch_through_hook forwards to whatever Dispatch hook the app holds.
 */
#include <halvern/event/dispatch.hpp>

#include <halvern/broadcast/broadcast.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/db/callbacks/after_commit.hpp>
#include <halvern/db/callbacks/current.hpp>
#include <halvern/event/dispatcher.hpp>
#include <halvern/panic.hpp>

#include <memory>
#include <mutex>
#include <unordered_set>

namespace halvern::event {
namespace {

constexpr std::string_view kDispatchLabel = "halvern::event::dispatch()";

// Built once from the event registry. It holds the types that dispatch at once even inside a
// transaction scope.
const std::unordered_set<std::type_index>& immediate_events() {
    static const std::unordered_set<std::type_index> types = [] {
        std::unordered_set<std::type_index> found;
        for (const ImmediateEventDeclaration& item : EVENT_REGISTRY().items()) found.insert(item.event_type());
        return found;
    }();
    return types;
}

// The current fake when it covers `type`, else nullptr.
fake::EventFakes::EntryPtr covering_fake(const Dispatcher& dispatcher, std::type_index type) {
    auto current = dispatcher.fakes().current();
    if (!current) return nullptr;
    std::lock_guard lock(current->mutex);
    return current->recording.covers(type) ? current : nullptr;
}

// Broadcasting, then the selected listeners.
// An event type that neither broadcasts nor has a selected listener costs these two lookups.
task::Task<Result<>> broadcast_then_listeners(std::shared_ptr<const Dispatcher> dispatcher, DispatchOptions options,
                                              EventType type, SharedEvent event, Selection selection) {
    // A broadcast failure is returned before any listener runs.
    if (broadcast::broadcasts(type.id)) {
        auto broadcast = broadcast::broadcast_event(std::move(options), type, event);
        auto broadcasted = co_await std::move(broadcast);
        if (!broadcasted) co_return broadcasted;
    }
    // When no listener matches the selection, call_listeners isn't started at all.
    if (!dispatcher->has_listeners(type.id, selection)) co_return Result<>{};
    auto listeners = dispatcher->call_listeners(type.id, std::move(event), selection);
    co_return co_await std::move(listeners);
}

// Whether the current fake covers `type`, recording the event in it then.
bool recorded_by_fake(const Dispatcher& dispatcher, EventType type, const SharedEvent& event) {
    auto current = dispatcher.fakes().current();
    if (!current) return false;
    std::lock_guard lock(current->mutex);
    if (!current->recording.covers(type.id)) return false;
    current->recording.record(type.name, event);
    return true;
}

// The fake (recording and nothing else when it covers the type), then broadcasting and every listener.
task::Task<Result<>> dispatch_now(std::shared_ptr<const Dispatcher> dispatcher, DispatchOptions options,
                                  EventType type, SharedEvent event) {
    if (recorded_by_fake(*dispatcher, type, event)) co_return Result<>{};
    auto rest = broadcast_then_listeners(std::move(dispatcher), std::move(options), type, std::move(event),
                                         Selection::all);
    co_return co_await std::move(rest);
}

}  // namespace

task::Task<Result<>> dispatch_erased(DispatchOptions options, EventType type, SharedEvent event,
                                     std::source_location location) {
    auto context = context::Context::current_for(kDispatchLabel, location);
    std::shared_ptr<const Dispatcher> dispatcher = context.services().get<Dispatcher>();
    if (!dispatcher) halvern::panic("the application registers its dispatcher as an instance", location);

    // Without a transaction scope there is no commit to wait for.
    if (!db::callbacks::current_scope() || immediate_events().contains(type.id)) {
        auto now = dispatch_now(std::move(dispatcher), std::move(options), type, std::move(event));
        co_return co_await std::move(now);
    }
    // A covering fake defers the whole dispatch, immediate listeners included, so nothing runs
    // before the commit.
    if (covering_fake(*dispatcher, type.id)) {
        // The fake that is current at the commit decides then.
        auto later = dispatch_now(std::move(dispatcher), std::move(options), type, std::move(event));
        auto registered = db::callbacks::after_commit(std::move(later), location);
        co_return co_await std::move(registered);
    }
    // A failing immediate listener is returned before anything is registered for the commit, so
    // neither broadcasting nor the deferred listeners happen for this event.
    auto immediate = dispatcher->call_listeners(type.id, event, Selection::only_immediate);
    auto ran = co_await std::move(immediate);
    if (!ran) co_return ran;
    auto later = broadcast_then_listeners(std::move(dispatcher), std::move(options), type, std::move(event),
                                          Selection::only_deferred);
    auto registered = db::callbacks::after_commit(std::move(later), location);
    co_return co_await std::move(registered);
}

task::Task<Result<>> dispatch_hooked(EventType type, SharedEvent event, std::source_location location) {
    return dispatch_erased(DispatchOptions{}, type, std::move(event), location);
}

namespace detail {
// The context handle lives only inside the block. Only the address of the app's Dispatch builtin
// is kept, and the hook runs after the handle is gone.
task::Task<Result<>> dispatch_through_hook(EventType type, SharedEvent event, std::source_location location) {
    const Dispatch* hook = nullptr;
    {
        auto context = context::Context::current_for(kDispatchLabel, location);
        hook = &context.app().builtin<Dispatch>();
    }
    return hook->run(type, std::move(event), location);
}
}  // namespace detail

}  // namespace halvern::event
