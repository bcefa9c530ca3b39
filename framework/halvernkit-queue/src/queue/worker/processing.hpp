#pragma once

#include <halvern/context/values.hpp>
#include <halvern/queue/driver.hpp>
#include <halvern/queue/events.hpp>
#include <halvern/queue/options.hpp>
#include <halvern/queue/payload.hpp>
#include <halvern/queue/worker.hpp>

#include <chrono>
#include <memory>
#include <optional>

// What the steps of one job's processing share (the run in worker.cpp, settling in settle.cpp).
namespace halvern::queue::worker {

using RunValues = std::optional<std::shared_ptr<const context::values::Values>>;

/// One job under processing, borrowed by every step after it is built.
struct Processing {
    job::JobOptions options;
    std::optional<ErrorKeys> error_keys;
    std::chrono::nanoseconds timeout{0};
    std::shared_ptr<const Worker> worker;
    std::shared_ptr<driver::ReservedJob> job;
    payload::Payload payload;
    payload::AttemptInfo info;
};

/// Deletes, releases or fails the reserved job after its attempt; answers the outcome, or the
/// error of the call on the reserved job.
[[nodiscard]] task::Task<Result<Outcome>> settle(const Processing& processing, payload::RunOutcome outcome,
                                                 RunValues values);

/// Warns when a reservation was lost; answers whether the job was still this worker's.
bool warn_reservation_lapsed(const Worker& worker, bool lost);

/// Dispatches a worker's event; an error or a listener's panic is reported, not passed on.
[[nodiscard]] task::Task<void> dispatch_queue_event(events::JobProcessed event);
[[nodiscard]] task::Task<void> dispatch_queue_event(events::JobFailed event);

[[nodiscard]] events::JobInfo job_info(const Processing& processing);

}  // namespace halvern::queue::worker
