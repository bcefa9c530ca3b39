#pragma once

#include <halvern/error/error.hpp>
#include <halvern/queue/chain.hpp>
#include <halvern/queue/declare.hpp>
#include <halvern/queue/ids.hpp>
#include <halvern/queue/payload.hpp>
#include <halvern/task/task.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace halvern::context {
class Context;
}
namespace halvern::context::values {
class Values;
}
namespace halvern::queue {
class QueueManager;
}

// Moving a chain on: its next link goes out once the job before it succeeded, and a failed chain
// runs its catch callbacks. A chain lives in the payload of its current job only.
namespace halvern::queue::chain {

/// A payload ready to push, with its destination.
struct ChainedPayload {
    payload::Payload payload;
    std::string connection;
    std::string queue;
};

/// Dispatches the chain's first link with the rest of the chain; nothing for an empty chain.
/// Every job of a chain goes to its connection and queue (or their defaults) without a delay.
[[nodiscard]] task::Task<Result<>> dispatch_next(Chain chain, context::Context context,
                                                 std::shared_ptr<const context::values::Values> values,
                                                 std::optional<batch::BatchId> batch);

/// Pushes `job` with `rest` as its chain; answers its ID.
[[nodiscard]] task::Task<Result<job::JobId>> dispatch_chained(Chain rest, EncodedJob job, context::Context context,
                                                              std::shared_ptr<const context::values::Values> values,
                                                              std::optional<std::chrono::nanoseconds> delay,
                                                              std::optional<batch::BatchId> batch);

/// `job`'s payload with `rest` as its chain and `batch`, and where it goes.
[[nodiscard]] Result<ChainedPayload> chained_payload(Chain rest, const QueueManager& manager, EncodedJob job,
                                                     const context::values::Values& values,
                                                     std::optional<batch::BatchId> batch);

/// The first job's payload of a batch's member chain; the chain itself when its first link is a
/// batch, is debounced or goes to a `sync` connection.
[[nodiscard]] Result<std::variant<ChainedPayload, Chain>> prepare_first(Chain chain, const QueueManager& manager,
                                                                        const context::values::Values& values,
                                                                        std::optional<batch::BatchId> batch);

/// Runs the chain's catch callbacks in order with `failure`; each one's error is reported and
/// the next still runs. The caller awaits it directly.
task::Task<void> run_callbacks(const Chain& chain, const error::Error& failure, const context::Context& context);

/// Application code's chain: its jobs in order, a connection, a queue and catch callbacks; `send`
/// dispatches the first job. The setters take and return the builder by value; a builder never
/// sent dispatches nothing.
class PendingChain {
public:
    template <class J>
    [[nodiscard]] PendingChain then(const J& job) && {
        if (!failure_) {
            auto encoded = job::encode_job(job);
            if (encoded) {
                chain_.jobs.push_back(Link{std::move(*encoded)});
            } else {
                failure_ = std::move(encoded).error();
            }
        }
        return std::move(*this);
    }
    template <class C>
    [[nodiscard]] PendingChain catch_(const C& callback) && {
        if (!failure_) {
            auto encoded = callback::encode(callback);
            if (encoded) {
                chain_.catch_.push_back(std::move(*encoded));
            } else {
                failure_ = std::move(encoded).error();
            }
        }
        return std::move(*this);
    }
    [[nodiscard]] PendingChain on_connection(std::string name) && {
        chain_.connection = std::move(name);
        return std::move(*this);
    }
    [[nodiscard]] PendingChain on_queue(std::string name) && {
        chain_.queue = std::move(name);
        return std::move(*this);
    }
    /// Dispatches the first job with the caller's context values; an encoding failure of any job
    /// or callback fails it before anything is queued.
    [[nodiscard]] task::Task<Result<>> send() &&;

    [[nodiscard]] const Chain& chain() const noexcept { return chain_; }

private:
    Chain chain_;
    std::optional<error::Error> failure_;
};

/// A chain of no jobs yet.
[[nodiscard]] inline PendingChain chain() { return PendingChain(); }

}  // namespace halvern::queue::chain
