#pragma once

#include <halvern/error/error.hpp>
#include <halvern/queue/chain.hpp>
#include <halvern/queue/delay.hpp>
#include <halvern/queue/ids.hpp>
#include <halvern/queue/job_traits.hpp>
#include <halvern/task/task.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <utility>

namespace halvern::queue {
class QueueManager;
}
namespace halvern::queue::payload {
class Payload;
}

// Putting a job on a queue. The namespace and the function that starts a dispatch share the name
// `dispatch`, so the function is `dispatch::dispatch(job)` (`using halvern::queue::dispatch::dispatch;`
// makes it read `dispatch(job)`).
namespace halvern::queue::dispatch {

namespace detail {
/// Everything a dispatch carries once its job is encoded.
struct DispatchRequest {
    Result<chain::EncodedJob> job;
    std::optional<std::string_view> default_queue;
    std::optional<std::string> connection;
    std::optional<std::string> queue;
    std::optional<Delay> delay;
    std::optional<std::string> group;
    std::optional<std::string> deduplication_id;
    std::optional<std::string> display_name;
    std::source_location location;
};
[[nodiscard]] task::Task<Result<job::JobId>> dispatch(DispatchRequest request);
}  // namespace detail

/// Where and when one job runs; `send` does the work, and a builder never sent queues nothing.
/// The setters take and return the builder by value.
template <class J>
class PendingDispatch {
public:
    PendingDispatch(J job, std::source_location location) : job_(std::move(job)), location_(location) {}
    /// A dispatch of `job`; `dispatch(job)` says the same.
    [[nodiscard]] static PendingDispatch make(J job, std::source_location location = std::source_location::current()) {
        return PendingDispatch(std::move(job), location);
    }

    [[nodiscard]] PendingDispatch connection(std::string name) && { return set(connection_, std::move(name)); }
    [[nodiscard]] PendingDispatch on_connection(std::string name) && { return set(connection_, std::move(name)); }
    [[nodiscard]] PendingDispatch queue(std::string name) && { return set(queue_, std::move(name)); }
    [[nodiscard]] PendingDispatch on_queue(std::string name) && { return set(queue_, std::move(name)); }
    [[nodiscard]] PendingDispatch display_name(std::string name) && { return set(display_name_, std::move(name)); }
    [[nodiscard]] PendingDispatch group(std::string name) && { return set(group_, std::move(name)); }
    [[nodiscard]] PendingDispatch deduplication_id(std::string id) && { return set(deduplication_id_, std::move(id)); }
    [[nodiscard]] PendingDispatch delay(Delay delay) && { return set(delay_, delay); }
    /// The job becomes available at `moment`.
    [[nodiscard]] PendingDispatch delay_until(clock::Instant moment) && { return set(delay_, Delay(moment)); }

    /// Encodes the job with the caller's context values and pushes it once the surrounding
    /// transaction commits; answers the job's ID.
    [[nodiscard]] task::Task<Result<job::JobId>> send() && {
        return detail::dispatch(detail::DispatchRequest{
            .job = job::encode_job(job_),
            .default_queue = job::JobTraits<J>::options().queue_,
            .connection = std::move(connection_),
            .queue = std::move(queue_),
            .delay = delay_,
            .group = std::move(group_),
            .deduplication_id = std::move(deduplication_id_),
            .display_name = std::move(display_name_),
            .location = location_,
        });
    }

private:
    template <class Field, class Value>
    PendingDispatch set(Field& field, Value value) {
        field = std::move(value);
        return std::move(*this);
    }

    J job_;
    std::optional<std::string> connection_;
    std::optional<std::string> queue_;
    std::optional<Delay> delay_;
    std::optional<std::string> group_;
    std::optional<std::string> deduplication_id_;
    std::optional<std::string> display_name_;
    std::source_location location_;
};

/// A dispatch of `job`, which goes nowhere until it is sent.
template <class J>
[[nodiscard]] PendingDispatch<J> dispatch(J job, std::source_location location = std::source_location::current()) {
    return PendingDispatch<J>(std::move(job), location);
}

/// The last stage of every dispatch: the fake, the `sync` check and the push, after the
/// surrounding transaction commits.
[[nodiscard]] task::Task<Result<>> push_encoded(std::shared_ptr<QueueManager> manager, payload::Payload payload,
                                                std::string connection, std::string queue,
                                                std::optional<std::chrono::nanoseconds> delay);

}  // namespace halvern::queue::dispatch

namespace halvern::queue::delivery {

/// Dispatches the delivery job `job` to `connection` and `queue`, named `display_name` and after
/// `delay` when given; answers the job's ID.
template <class J>
[[nodiscard]] task::Task<Result<job::JobId>> dispatch(J job, std::optional<std::string> display_name, std::string connection,
                                                      std::string queue, std::optional<Delay> delay = std::nullopt,
                                                      std::source_location location = std::source_location::current()) {
    auto pending = queue::dispatch::dispatch(std::move(job), location).on_connection(std::move(connection)).on_queue(std::move(queue));
    if (display_name) pending = std::move(pending).display_name(std::move(*display_name));
    if (delay) pending = std::move(pending).delay(*delay);
    return std::move(pending).send();
}

}  // namespace halvern::queue::delivery
