#pragma once

#include <halvern/broadcast/delivery.hpp>

#include <memory>
#include <optional>
#include <string>

namespace halvern::queue {
class QueueManager;
}

namespace halvern::queue::broadcast_queue {

/// Broadcasting's way into the queue: destinations resolved by the queue manager, and each
/// delivery dispatched as the registered job "halvern.broadcast.deliver.v1".
class ManagerQueue final : public broadcast::DeliveryQueue {
public:
    explicit ManagerQueue(std::shared_ptr<QueueManager> manager) : manager_(std::move(manager)) {}

    Result<broadcast::QueueDestination> destination(std::optional<std::string> connection,
                                                    std::optional<std::string> queue) const override;
    task::Task<Result<>> push(broadcast::Delivery delivery, std::string display_name,
                              broadcast::QueueDestination destination) const override;

private:
    std::shared_ptr<QueueManager> manager_;
};

}  // namespace halvern::queue::broadcast_queue
