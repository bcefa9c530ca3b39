#include "support/event_app.hpp"

#include <halvern/clock/clock.hpp>
#include <halvern/container/services.hpp>
#include <halvern/db/callbacks/current.hpp>
#include <halvern/event/dispatch.hpp>

namespace halvern::event::fakes {

Result<broadcast::QueueDestination> RecordingQueue::destination(std::optional<std::string> connection,
                                                                std::optional<std::string> queue) const {
    if (connection && *connection == "missing") {
        return std::unexpected(error::Error::msg("queue connection `missing` isn't defined"));
    }
    return broadcast::QueueDestination{connection.value_or("sync"), queue.value_or("default")};
}

task::Task<Result<>> RecordingQueue::push(broadcast::Delivery delivery, std::string display_name,
                                          broadcast::QueueDestination destination) const {
    auto json = json::to_json_text(delivery);
    if (!json) co_return std::unexpected(error::Error::make(std::move(json).error()));
    std::lock_guard lock(mutex_);
    pushed_.push_back({std::move(*json), std::move(display_name), std::move(destination)});
    co_return Result<>{};
}

EventApp::EventApp(Dispatcher events, config::Config config)
    : dispatcher(std::make_shared<Dispatcher>(std::move(events))) {
    auto shared_config = std::make_shared<const config::Config>(std::move(config));
    auto services =
        std::make_shared<container::services::Services>(container::services::Services::make({}, shared_config, {}));
    services->insert(dispatcher);
    services->insert(std::static_pointer_cast<broadcast::DeliveryQueue>(queue));
    context::Builtins builtins;
    builtins.insert(std::make_shared<broadcast::fake::BroadcastFakes>());
    builtins.insert(std::make_shared<Dispatch>(Dispatch{&dispatch_hooked}));
    state = std::make_shared<context::AppState>(context::AppState::Parts{
        .config = shared_config,
        .services = services,
        .builtins = std::move(builtins),
        .clock = std::make_shared<clock::Clock>(),
    });
    services->attach(state);
}

Result<> EventApp::run_in(const std::shared_ptr<db::callbacks::Scope>& scope, task::Task<Result<>> work) const {
    return run(db::callbacks::with_scope(scope, std::move(work)));
}

namespace {
task::Task<Result<>> run_work(std::vector<db::callbacks::Work> work) {
    for (db::callbacks::Work& item : work) {
        auto outcome = co_await std::move(item).run();
        if (!outcome) co_return outcome;
    }
    co_return Result<>{};
}
}  // namespace

Result<> EventApp::commit(const std::shared_ptr<db::callbacks::Scope>& scope) const {
    return testkit::run(run_work(db::callbacks::Scope::settle(scope)));
}

std::shared_ptr<db::callbacks::Scope> open_transaction() { return db::callbacks::Scope::make(1, 0, nullptr); }

}  // namespace halvern::event::fakes
