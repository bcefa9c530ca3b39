/*
 * Holds the listener table keyed by event type and calls its listeners in table order, optionally
 * limited to the immediate ones or to the deferred ones. discover registers the listeners declared
 * for a package, once per package. has_listeners lets callers skip call_listeners when nothing
 * would run.
 */
#include <halvern/event/dispatcher.hpp>

#include <halvern/panic.hpp>

#include <algorithm>

namespace halvern::event {

namespace detail {
// Reached only when a listener's payload type differs from the type it was registered under, a
// case the panic message treats as impossible.
void listener_type_mismatch() {
    halvern::panic("internal error: entered unreachable code: listener payload type matches its registry key");
}
}  // namespace detail

void Dispatcher::discover(std::string_view package) {
    // A package that was already discovered is skipped, so repeated calls never register a
    // listener twice.
    if (!discovered_.emplace(package).second) return;
    std::vector<const ListenerDeclaration*> declared;
    for (const ListenerDeclaration& item : LISTENER_REGISTRY().items()) {
        if (item.package == package) declared.push_back(&item);
    }
    // Registration follows listener names, whatever order the registry yields its items in.
    std::ranges::sort(declared, {}, [](const ListenerDeclaration* item) { return item->name(); });
    for (const ListenerDeclaration* item : declared) item->register_(*this);
}

bool Dispatcher::has_listeners(std::type_index type, Selection selection) const {
    auto found = listeners_.find(type);
    if (found == listeners_.end()) return false;
    // For a restricted selection, at least one listener must carry the matching immediate flag.
    if (selection == Selection::all) return !found->second.empty();
    bool immediate = selection == Selection::only_immediate;
    return std::ranges::any_of(found->second, [&](const Listener& listener) { return listener.immediate == immediate; });
}

task::Task<Result<>> Dispatcher::call_listeners(std::type_index type, SharedEvent event, Selection selection) const {
    auto found = listeners_.find(type);
    // A type with no entry succeeds without calling anything.
    if (found == listeners_.end()) co_return Result<>{};
    // Listeners run one after another; the first failure is returned and the remaining listeners
    // aren't called.
    for (const Listener& listener : found->second) {
        if (selection == Selection::only_immediate && !listener.immediate) continue;
        if (selection == Selection::only_deferred && listener.immediate) continue;
        // The table is read-only and outlives the walk: the caller holds the dispatcher.
        auto running = (*listener.call)(event);
        auto done = co_await std::move(running);
        if (!done) co_return done;
    }
    co_return Result<>{};
}

}  // namespace halvern::event
