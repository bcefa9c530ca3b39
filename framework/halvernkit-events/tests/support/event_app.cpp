/*
 * Implements the test support. It builds an application wired with the events built-ins, a
 * dispatcher and a queue that records its pushes. It gives accessors into that application. It
 * also has helpers that run work inside a transaction scope and that commit the scope by running
 * the work the scope settles.
 */
#include "support/event_app.hpp"

#include <halvern/db/callbacks/current.hpp>
#include <halvern/event/dispatch.hpp>

namespace halvern::event::fakes {

// Only the connection name "missing" is refused. Otherwise each absent part falls back on its own,
// so (none, "high") gives "sync" and "high".
Result<broadcast::QueueDestination> RecordingQueue::destination(std::optional<std::string> connection,
                                                                std::optional<std::string> queue) const {
    if (connection && *connection == "missing") {
        return std::unexpected(error::Error::msg("queue connection `missing` isn't defined"));
    }
    return broadcast::QueueDestination{connection.value_or("sync"), queue.value_or("default")};
}

task::Task<Result<>> RecordingQueue::push(broadcast::Delivery delivery, std::string display_name,
                                          broadcast::QueueDestination destination) const {
    // The delivery is converted before the lock is taken. A conversion failure becomes the push's
    // error and records nothing.
    auto json = json::to_json_text(delivery);
    if (!json) co_return std::unexpected(error::Error::make(std::move(json).error()));
    std::lock_guard lock(mutex_);
    pushed_.push_back({std::move(*json), std::move(display_name), std::move(destination)});
    co_return Result<>{};
}

testkit::App event_app(Dispatcher dispatcher, config::Config config) {
    testkit::AppParts parts{.config = std::move(config)};
    parts.builtins.insert(std::make_shared<broadcast::fake::BroadcastFakes>());
    parts.builtins.insert(std::make_shared<Dispatch>(Dispatch{&dispatch_hooked}));
    testkit::App app(std::move(parts));
    app.insert(std::make_shared<Dispatcher>(std::move(dispatcher)));
    // The queue is stored under the `DeliveryQueue` interface, where the broadcast step looks it
    // up. `queue_of` casts it back, which holds because this function always inserts a
    // `RecordingQueue`.
    app.insert(std::static_pointer_cast<broadcast::DeliveryQueue>(std::make_shared<RecordingQueue>()));
    return app;
}

Dispatcher& dispatcher_of(const testkit::App& app) { return *app.services().get<Dispatcher>(); }

RecordingQueue& queue_of(const testkit::App& app) {
    return static_cast<RecordingQueue&>(*app.services().get<broadcast::DeliveryQueue>());
}

broadcast::fake::BroadcastFakes& broadcast_fakes_of(const testkit::App& app) {
    return app.state()->builtin<broadcast::fake::BroadcastFakes>();
}

Result<> run_in(const testkit::App& app, const std::shared_ptr<db::callbacks::Scope>& scope, task::Task<Result<>> work) {
    return app.run(db::callbacks::with_scope(scope, std::move(work)));
}

namespace {
// Items run in order, and the first failure is returned without running the rest.
task::Task<Result<>> run_work(std::vector<db::callbacks::Work> work) {
    for (db::callbacks::Work& item : work) {
        auto outcome = co_await std::move(item).run();
        if (!outcome) co_return outcome;
    }
    co_return Result<>{};
}
}  // namespace

Result<> commit(const std::shared_ptr<db::callbacks::Scope>& scope) {
    // `settle` hands out the scope's deferred work, which then runs under `testkit::run`, outside
    // any `app.run`.
    return testkit::run(run_work(db::callbacks::Scope::settle(scope)));
}

std::shared_ptr<db::callbacks::Scope> open_transaction() { return db::callbacks::Scope::make(1, 0, nullptr); }

}  // namespace halvern::event::fakes
