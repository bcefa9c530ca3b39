#pragma once

#include <halvern/broadcast/message.hpp>
#include <halvern/error/error.hpp>
#include <halvern/json/record.hpp>
#include <halvern/task/task.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

// The queued delivery of a broadcast: the job's data, its options and its handler, and the one
// interface through which broadcasting reaches the application's queue.
namespace halvern::broadcast {

/// Where a queued delivery goes.
struct QueueDestination {
    std::string connection;
    std::string queue;
};

/// A delivery job's tries and the waits between them.
struct DeliveryOptions {
    std::uint32_t tries = 1;
    std::vector<std::chrono::seconds> backoff;
};

/// The running try of a delivery job, as the queue worker hands it to the handler.
class DeliveryAttempt {
public:
    virtual ~DeliveryAttempt() = default;
    /// Records `error` with the no-retry mark: the worker fails the job now, whatever tries are left.
    virtual void fail_without_retry(error::Error error) = 0;
};

/// The data of the job "halvern.broadcast.deliver.v1": the connection chosen at dispatch (looked
/// up again when the job runs) and the message. Its JSON form is {"connection", "message"}.
struct Delivery {
    static constexpr std::string_view job_name = "halvern.broadcast.deliver.v1";

    std::string connection;
    Message message;

    static constexpr std::string_view json_name = "Delivery";
    static constexpr auto json_fields() {
        return std::tuple{json::field("connection", &Delivery::connection), json::field("message", &Delivery::message)};
    }

    /// 3 tries, 1 second then 5 seconds apart.
    [[nodiscard]] static DeliveryOptions options();

    /// Sends the message through the connection as now configured. A refusal by the broadcast
    /// server (a status from 400 to 499 other than 408, 409 and 429) fails the job without retry
    /// and returns success; any other failure is returned, for the worker to retry.
    [[nodiscard]] static task::Task<Result<>> handle(Delivery delivery, DeliveryAttempt& attempt);

    bool operator==(const Delivery&) const = default;
};

/// The application's queue as broadcasting uses it, registered in its services as an instance:
/// the queue package's, which resolves destinations with the queue manager's defaults and
/// pushes a `Delivery` as the registered job "halvern.broadcast.deliver.v1".
class DeliveryQueue {
public:
    virtual ~DeliveryQueue() = default;
    /// The given connection or the queue's default (which must be defined), and the given queue or
    /// that connection's default queue.
    [[nodiscard]] virtual Result<QueueDestination> destination(std::optional<std::string> connection,
                                                               std::optional<std::string> queue) const = 0;
    /// Pushes the delivery, named `display_name`, without delay, once the surrounding transaction
    /// commits.
    [[nodiscard]] virtual task::Task<Result<>> push(Delivery delivery, std::string display_name,
                                                    QueueDestination destination) const = 0;
};

}  // namespace halvern::broadcast
