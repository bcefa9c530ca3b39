#pragma once

#include <halvern/broadcast/delivery.hpp>
#include <halvern/broadcast/fake.hpp>
#include <halvern/config/config.hpp>
#include <halvern/db/callbacks/scope.hpp>
#include <halvern/event/dispatcher.hpp>
#include <halvern/json/convert.hpp>
#include <halvern/testkit/app.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halvern::event::fakes {

/// A queue stand-in that resolves destinations as the queue does (its own defaults unless
/// given) and records each pushed delivery as its JSON text, with its name and destination.
class RecordingQueue final : public broadcast::DeliveryQueue {
public:
    struct Pushed {
        std::string json;
        std::string display_name;
        broadcast::QueueDestination destination;
    };

    Result<broadcast::QueueDestination> destination(std::optional<std::string> connection,
                                                    std::optional<std::string> queue) const override;
    task::Task<Result<>> push(broadcast::Delivery delivery, std::string display_name,
                              broadcast::QueueDestination destination) const override;

    std::vector<Pushed> pushed() const {
        std::lock_guard lock(mutex_);
        return pushed_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<Pushed> pushed_;
};

/// An application with the events built-ins (the broadcast fakes, the dispatch hook), `dispatcher`
/// and a recording queue in its container, and `config`.
testkit::App event_app(Dispatcher dispatcher = {}, config::Config config = {});

Dispatcher& dispatcher_of(const testkit::App& app);
RecordingQueue& queue_of(const testkit::App& app);
broadcast::fake::BroadcastFakes& broadcast_fakes_of(const testkit::App& app);

/// Runs `work` in a context of `app` inside the open transaction scope `scope`.
Result<> run_in(const testkit::App& app, const std::shared_ptr<db::callbacks::Scope>& scope, task::Task<Result<>> work);
/// Commits `scope`: runs the work it handed out, in order; the first failure is returned.
Result<> commit(const std::shared_ptr<db::callbacks::Scope>& scope);

/// A new outermost transaction scope.
std::shared_ptr<db::callbacks::Scope> open_transaction();

}  // namespace halvern::event::fakes
