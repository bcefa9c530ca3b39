#pragma once

#include <halvern/error/error.hpp>
#include <halvern/queue/batch/spec.hpp>
#include <halvern/queue/chain.hpp>
#include <halvern/queue/chain_dispatch.hpp>
#include <halvern/queue/declare.hpp>
#include <halvern/queue/ids.hpp>
#include <halvern/queue/job_traits.hpp>
#include <halvern/task/task.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Application code's batch: `batch::batch().add(job).add(chain).then(callback).send()`.
namespace halvern::queue::batch {

/// A batch being built: its members (jobs or chains), name, callbacks, failure rule and
/// destination. The setters take and return the builder by value; the first encoding failure is
/// kept and fails `build` and `send`. A builder never sent dispatches nothing.
class PendingBatch {
public:
    PendingBatch() : spec_{job::new_job_id(), std::nullopt, {}, {}} {}

    /// A member of one job.
    template <class J>
    [[nodiscard]] PendingBatch add(const J& job) && {
        if (!failure_) {
            auto encoded = job::encode_job(job);
            if (encoded) {
                spec_.jobs.push_back(chain::Chain{{chain::Link{std::move(*encoded)}}, std::nullopt, std::nullopt, {}});
            } else {
                failure_ = std::move(encoded).error();
            }
        }
        return std::move(*this);
    }
    /// A member chain: its jobs run one after another inside the batch.
    [[nodiscard]] PendingBatch add(chain::PendingChain member) && {
        if (!failure_) {
            auto built = std::move(member).build();
            if (built) {
                spec_.jobs.push_back(std::move(*built));
            } else {
                failure_ = std::move(built).error();
            }
        }
        return std::move(*this);
    }
    [[nodiscard]] PendingBatch name(std::string name) && {
        spec_.name = std::move(name);
        return std::move(*this);
    }
    /// Runs once every member has succeeded.
    template <class C>
    [[nodiscard]] PendingBatch then(const C& callback) && {
        return std::move(*this).with_callback(spec_.options.then, callback);
    }
    /// Runs at the first failure of a member.
    template <class C>
    [[nodiscard]] PendingBatch catch_(const C& callback) && {
        return std::move(*this).with_callback(spec_.options.catch_, callback);
    }
    /// Runs once no member is pending, whatever their outcomes.
    template <class C>
    [[nodiscard]] PendingBatch finally(const C& callback) && {
        return std::move(*this).with_callback(spec_.options.finally, callback);
    }
    /// Keeps the batch going when members fail.
    [[nodiscard]] PendingBatch allow_failures(bool allow = true) && {
        spec_.options.allow_failures = allow;
        return std::move(*this);
    }
    /// Every member runs on `name` instead of its own connection.
    [[nodiscard]] PendingBatch on_connection(std::string name) && {
        spec_.options.connection = std::move(name);
        return std::move(*this);
    }
    /// Every member runs on the queue `name` instead of its own.
    [[nodiscard]] PendingBatch on_queue(std::string name) && {
        spec_.options.queue = std::move(name);
        return std::move(*this);
    }

    /// The batch's ID, fixed when the builder was made.
    [[nodiscard]] const BatchId& id() const noexcept { return spec_.id; }
    /// The built `BatchSpec`, or the first encoding failure; for a chain's batch link.
    [[nodiscard]] Result<BatchSpec> build() && {
        if (failure_) return std::unexpected(std::move(*failure_));
        return std::move(spec_);
    }
    /// Stores the batch and dispatches its members with the caller's context values; answers
    /// the batch's ID.
    [[nodiscard]] task::Task<Result<BatchId>> send() &&;

private:
    template <class C>
    PendingBatch with_callback(std::vector<callback::EncodedCallback>& list, const C& callback) && {
        if (!failure_) {
            auto encoded = callback::encode(callback);
            if (encoded) {
                list.push_back(std::move(*encoded));
            } else {
                failure_ = std::move(encoded).error();
            }
        }
        return std::move(*this);
    }

    BatchSpec spec_;
    std::optional<error::Error> failure_;
};

/// A batch of no members yet.
[[nodiscard]] inline PendingBatch batch() { return PendingBatch(); }

}  // namespace halvern::queue::batch
