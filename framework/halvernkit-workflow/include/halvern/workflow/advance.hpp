#pragma once

#include <halvern/context/context.hpp>
#include <halvern/json/record.hpp>
#include <halvern/queue/ids.hpp>
#include <halvern/queue/options.hpp>
#include <halvern/task/task.hpp>
#include <halvern/workflow/store/store.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

namespace halvern::queue::attempt {
class Attempt;
}

// The queued job that moves a run forward, one advance at a time, and the wake-ups and
// cancellations that reach it.
namespace halvern::workflow::advance {

inline constexpr std::chrono::seconds kLease{60};
inline constexpr std::chrono::seconds kExtensionPeriod{20};
inline constexpr std::chrono::seconds kBusyRetry{10};

/// The job "halvern.workflow.advance.v1", whose data is {"run_id": "<uuid>"}. Options: 10 tries,
/// back-off 1, 10 and 60 seconds, a 3,600-second time-out.
struct Advance {
    static constexpr std::string_view job_name = "halvern.workflow.advance.v1";

    RunId run_id;

    static constexpr std::string_view json_name = "Advance";
    static constexpr auto json_fields() { return std::tuple{json::field("run_id", &Advance::run_id)}; }

    static queue::job::JobOptions options();
    /// One advance; `Busy` wakes the run again 10 s later, a parked run with a wake time gets its
    /// delayed wake-up, and a failed run fails the attempt without retry.
    static task::Task<Result<>> handle(Advance job, std::shared_ptr<queue::attempt::Attempt> attempt);
};

namespace outcome {
struct Busy {};
struct Missing {};
/// Released as waiting; `dispatch` says whether a wake-up must be queued for `wake_at`.
struct Waiting {
    std::optional<Timestamp> wake_at;
    std::string workflow;
    std::string connection;
    std::string queue;
    bool dispatch = false;
};
struct Completed {};
struct Failed {
    error::Error error;
};
struct LeaseLost {};
}  // namespace outcome
using Outcome = std::variant<outcome::Busy, outcome::Missing, outcome::Waiting, outcome::Completed, outcome::Failed,
                             outcome::LeaseLost>;

/// One advance of `id` with the current application's workflow store; `handed` goes to the run
/// handle. A store error ends it with that error.
[[nodiscard]] task::Task<Result<Outcome>> advance(RunId id, std::map<std::string, std::string> handed);
/// The same on `store`, from inside the application.
[[nodiscard]] task::Task<Result<Outcome>> advance_on(std::shared_ptr<store::Store> store, RunId id,
                                                     std::map<std::string, std::string> handed);

/// Queues the next advance of a run: now, or delayed to `at` when that lies ahead. A delayed
/// wake-up on a `sync` connection queues nothing (it can't hold a job back).
[[nodiscard]] task::Task<Result<>> wake(RunId id, std::string workflow, std::string connection, std::string queue,
                                        std::optional<Timestamp> at);

/// Cancels a run; true when the store cancelled it, then fires `RunCancelled`.
[[nodiscard]] task::Task<Result<bool>> cancel(context::Context context, RunId id, std::optional<std::string> reason);

}  // namespace halvern::workflow::advance
