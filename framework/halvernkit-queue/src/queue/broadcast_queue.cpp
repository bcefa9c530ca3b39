/*
 * Lets broadcast deliveries run as queue jobs, and lets the broadcast side push deliveries through
 * the queue manager. The JobTraits specialization gives a Delivery its job name, retry options,
 * JSON encoding and handler, and HALVERN_JOB registers it. ManagerQueue resolves a destination
 * through the manager and hands each delivery to delivery::dispatch.
 */
#include <halvern/queue/broadcast_queue.hpp>

#include <halvern/queue/declare.hpp>
#include <halvern/queue/manager.hpp>

#include <chrono>

// The broadcast delivery as a job: the events package keeps its data and handler, the queue
// gives it its registration and its attempt.
template <>
struct halvern::queue::job::JobTraits<halvern::broadcast::Delivery> {
    static constexpr std::string_view name = broadcast::Delivery::job_name;

    static JobOptions options() {
        broadcast::DeliveryOptions delivery = broadcast::Delivery::options();
        // The delivery's backoff entries are converted one by one to nanoseconds. Its try count is
        // passed on as is.
        std::vector<std::chrono::nanoseconds> waits(delivery.backoff.begin(), delivery.backoff.end());
        return JobOptions::make().tries(delivery.tries).backoff(std::move(waits));
    }
    static middleware::Layers middleware() { return {}; }
    static Result<json::Value> encode(const broadcast::Delivery& delivery) {
        json::Expected<json::Value> data = json::to_json(delivery);
        if (!data) return std::unexpected(error::Error::make(std::move(data).error()));
        return std::move(*data);
    }
    static task::Task<Result<broadcast::Delivery>> decode(json::Value data) {
        json::Expected<broadcast::Delivery> delivery = json::from_json<broadcast::Delivery>(data);
        // Decoding errors go through queueable::from_json_error before being wrapped. Encoding
        // errors are wrapped directly.
        if (!delivery) co_return std::unexpected(error::Error::make(queueable::from_json_error(delivery.error())));
        co_return std::move(*delivery);
    }
    static task::Task<Result<>> handle(broadcast::Delivery delivery, std::shared_ptr<attempt::Attempt> attempt) {
        // The attempt is shared with this frame for as long as the delivery runs.
        auto sending = broadcast::Delivery::handle(std::move(delivery), *attempt);
        co_return co_await std::move(sending);
    }
    // The failure hook does nothing and reports success.
    static task::Task<Result<>> failed(broadcast::Delivery, error::Error, std::shared_ptr<attempt::Attempt>) {
        co_return Result<>{};
    }
    static std::string debounce_id(const broadcast::Delivery&) { return {}; }
};

HALVERN_JOB(halvern::broadcast::Delivery)

namespace halvern::queue::broadcast_queue {

Result<broadcast::QueueDestination> ManagerQueue::destination(std::optional<std::string> connection,
                                                              std::optional<std::string> queue) const {
    // The manager returns a pair whose first element is the connection and whose second is the
    // queue.
    auto found = manager_->destination(std::move(connection), std::move(queue));
    if (!found) return std::unexpected(std::move(found).error());
    return broadcast::QueueDestination{std::move(found->first), std::move(found->second)};
}

task::Task<Result<>> ManagerQueue::push(broadcast::Delivery delivery, std::string display_name,
                                        broadcast::QueueDestination destination) const {
    auto sending = delivery::dispatch(std::move(delivery), std::move(display_name), std::move(destination.connection),
                                      std::move(destination.queue));
    auto sent = co_await std::move(sending);
    // Only dispatch's error is passed on; its success value is dropped.
    if (!sent) co_return std::unexpected(std::move(sent).error());
    co_return Result<>{};
}

}  // namespace halvern::queue::broadcast_queue
