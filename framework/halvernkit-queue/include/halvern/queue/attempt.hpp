#pragma once

#include <halvern/broadcast/delivery.hpp>
#include <halvern/error/error.hpp>
#include <halvern/queue/chain.hpp>
#include <halvern/queue/ids.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace halvern::queue::payload {
class Payload;
struct AttemptInfo;
}  // namespace halvern::queue::payload

// One attempt of one job: where it came from, and what the job asked of it beyond success or
// failure.
namespace halvern::queue::attempt {

/// What a job asked of its attempt; the run reads the last one recorded after the handler.
struct Release {
    std::chrono::nanoseconds delay;
};
struct Delete {};
struct FailWithoutRetry {
    error::Error error;
};
struct Abandon {
    error::Error error;
};
using Request = std::variant<Release, Delete, FailWithoutRetry, Abandon>;

/// What a job asked of its batch while it ran, handed to the batch when the job has ended.
struct JobBatchRequests {
    std::vector<chain::Chain> added;      ///< member chains to add to the batch
    std::vector<job::JobId> new_members;  ///< IDs that join the batch if the job succeeds
    bool cancel = false;                  ///< the batch is to be cancelled
    bool empty() const noexcept { return added.empty() && new_members.empty() && !cancel; }
    bool operator==(const JobBatchRequests&) const = default;
};

/// The attempt's changing part: the chain links after the job, its batch requests, its request.
struct AttemptState {
    std::vector<chain::Link> links;
    JobBatchRequests batch;
    std::optional<Request> request;
};

/// One attempt of one job, shared by the run, the middleware and the handler. It is also the
/// broadcast delivery's attempt. Thread-safe: the state's lock is held only to replace the
/// request or to take the state.
class Attempt final : public broadcast::DeliveryAttempt {
public:
    Attempt(const payload::Payload& payload, std::string name, const payload::AttemptInfo& info);

    const std::string& connection() const noexcept { return connection_; }
    const std::string& queue() const noexcept { return queue_; }
    std::uint32_t number() const noexcept { return number_; }
    const job::JobId& id() const noexcept { return id_; }
    const std::string& name() const noexcept { return name_; }
    const std::optional<std::string>& debounce_id() const noexcept { return debounce_id_; }
    const std::optional<job::JobId>& batch() const noexcept { return batch_; }

    /// Asks for another try after `delay`.
    void release(std::chrono::nanoseconds delay) { replace(Release{delay}); }
    /// Asks for the job to be deleted.
    void delete_() { replace(Delete{}); }
    /// Fails the job now with `error`, whatever tries are left.
    void fail_without_retry(error::Error error) override { replace(FailWithoutRetry{std::move(error)}); }
    /// Deletes the job and shows it failed with `error`, without a failed-jobs row.
    void abandon(error::Error error) { replace(Abandon{std::move(error)}); }

    /// Adds `member` to the job's batch once the job has ended; counted before its success.
    void add_to_batch(chain::Chain member);
    /// Makes `member` a pending member of the job's batch if the job succeeds; for a job it
    /// dispatches itself with the batch's ID.
    void bring_into_batch(job::JobId member);
    /// Cancels the job's batch once the job has ended, whatever its outcome.
    void cancel_batch();

    /// The state, leaving the empty state in its place.
    AttemptState take_state();

private:
    void replace(Request request);

    std::string connection_;
    std::string queue_;
    std::uint32_t number_;
    job::JobId id_;
    std::string name_;
    std::optional<std::string> debounce_id_;
    std::optional<job::JobId> batch_;
    std::mutex mutex_;
    AttemptState state_;
};

/// Records `error` on `attempt` with the no-retry mark.
inline void fail_without_retry(Attempt& attempt, error::Error error) { attempt.fail_without_retry(std::move(error)); }

}  // namespace halvern::queue::attempt
