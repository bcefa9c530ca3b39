#include <halvern/model/lifecycle/dispatch.hpp>

#include <mutex>

namespace halvern::model::lifecycle {
namespace {

struct Installed {
    std::mutex mutex;
    std::shared_ptr<const Dispatcher> dispatcher;  // guarded by mutex
};

Installed& installed() {
    static Installed instance;
    return instance;
}

std::shared_ptr<const Dispatcher> current_dispatcher() {
    auto& slot = installed();
    std::lock_guard lock(slot.mutex);
    return slot.dispatcher;
}

}  // namespace

// The events service provider installs, once per process, a dispatcher that hands each event to
// the current application's dispatch hook; until then a lifecycle event reaches no listener.
Dispatcher install_dispatcher(Dispatcher dispatcher) {
    auto next = dispatcher ? std::make_shared<const Dispatcher>(std::move(dispatcher)) : nullptr;
    auto& slot = installed();
    std::shared_ptr<const Dispatcher> previous;
    {
        std::lock_guard lock(slot.mutex);
        previous = std::exchange(slot.dispatcher, std::move(next));
    }
    return previous ? *previous : Dispatcher{};
}

task::Task<Result<void>> dispatch(AnyEvent event, std::source_location caller) {
    // The shared copy keeps the dispatcher alive while it runs, even if another is installed.
    auto dispatcher = current_dispatcher();
    if (!dispatcher) co_return Result<void>{};
    auto delivered = (*dispatcher)(std::move(event), caller);
    co_return co_await std::move(delivered);
}

}  // namespace halvern::model::lifecycle
