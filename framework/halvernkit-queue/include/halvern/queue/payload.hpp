#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/convert.hpp>
#include <halvern/queue/attempt.hpp>
#include <halvern/queue/chain.hpp>
#include <halvern/queue/ids.hpp>
#include <halvern/task/locals.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/task/task.hpp>
#include <halvern/trace/span.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace halvern::context::values {
class Values;
}

// The stored envelope of one job, and running it.
namespace halvern::queue {

/// The application clock in whole seconds since the Unix epoch: 0 before it, saturating at the
/// signed 64-bit maximum.
[[nodiscard]] std::int64_t unix_now() noexcept;

}  // namespace halvern::queue

namespace halvern::queue::payload {

/// Where a run comes from: the connection, the queue and the attempt's number (counting it).
struct AttemptInfo {
    std::string connection;
    std::string queue;
    std::uint32_t attempt = 1;
};

/// How one run ended.
struct Succeeded {};
struct Released {
    std::chrono::nanoseconds delay;
};
struct Deleted {};
struct Debounced {};
struct BatchCancelled {};
struct MissingModels {};
struct Failed {
    error::Error error;
    bool retry_possible;
};
struct Abandoned {
    error::Error error;
};
using RunOutcome = std::variant<Succeeded, Released, Deleted, Debounced, BatchCancelled, MissingModels, Failed, Abandoned>;

/// What a run produced: the chain after it, the attempt's batch requests, the job context's
/// values when the handler ended (none when it didn't run), and the outcome.
struct RunResult {
    chain::Chain chain;
    attempt::JobBatchRequests batch;
    std::optional<std::shared_ptr<const context::values::Values>> values;
    RunOutcome outcome;
};

/// The versioned JSON envelope of one job. Written compact, optional keys left out; read with
/// unknown keys ignored and a repeated key refused.
class Payload {
public:
    std::uint32_t version = 1;
    job::JobId id;
    std::string job;
    std::optional<std::string> display_name;
    json::Value data;
    json::Object context;
    json::Object hidden_context;
    std::int64_t dispatched_at = 0;
    std::optional<std::string> group;
    std::optional<std::string> deduplication_id;
    std::optional<std::string> debounce_id;
    chain::Chain chain;
    std::optional<batch::BatchId> batch;
    /// The encoded job's unstored record, carried along in memory.
    std::shared_ptr<const chain::EncodingRecord> record;

    Payload() = default;
    /// Version 1 of `job` with the dispatcher's context values, dispatched now.
    Payload(chain::EncodedJob job, const context::values::Values& values);

    /// The JSON text, or "a job couldn't be encoded: {}".
    [[nodiscard]] Result<std::string> encode() const;
    /// The payload of `text`, or "a queued job couldn't be read: {}".
    [[nodiscard]] static Result<Payload> read(std::string_view text);

    /// The "job" span of one run (not entered).
    [[nodiscard]] trace::Span span(const AttemptInfo& info) const;
    /// Runs the job to an outcome; never fails.
    [[nodiscard]] task::Task<RunResult> run(AttemptInfo info) const;
    /// The step after every run: the batch's record and the chain's next link.
    [[nodiscard]] task::Task<Result<>> finish(const RunOutcome& outcome, chain::Chain after, attempt::JobBatchRequests batch,
                                              std::optional<std::shared_ptr<const context::values::Values>> values) const;
    /// The failure handling once a failure is final: the batch's record, the chain's catch
    /// callbacks and the job type's failed hook. Reports its own errors.
    [[nodiscard]] task::Task<void> fail(AttemptInfo info, error::Error failure,
                                        std::optional<std::shared_ptr<const context::values::Values>> values) const;
    /// Reports `error` inside the job's context.
    [[nodiscard]] task::Task<void> report(error::Error error,
                                          std::optional<std::shared_ptr<const context::values::Values>> values) const;
    /// Runs the job inline, as a `sync` connection does: the run, its finish, and on failure the
    /// failure handling; answers the failure or `finish`'s error.
    [[nodiscard]] static task::Task<Result<>> handle(Payload payload, std::string connection, std::string queue);

    /// Runs `work` in a detached context of the current one (taken for `requester`, which only
    /// the outside-the-application stop names) holding `values`, else this payload's own values.
    template <class T>
    [[nodiscard]] task::Task<T> in_job_context(std::string_view requester,
                                               const std::optional<std::shared_ptr<const context::values::Values>>& values,
                                               task::Task<T> work) const;

    bool operator==(const Payload& other) const;

private:
    [[nodiscard]] std::shared_ptr<task::Locals> job_locals(
        std::string_view requester, const std::optional<std::shared_ptr<const context::values::Values>>& values) const;
};

template <class T>
task::Task<T> Payload::in_job_context(std::string_view requester,
                                      const std::optional<std::shared_ptr<const context::values::Values>>& values,
                                      task::Task<T> work) const {
    return task::scope(job_locals(requester, values), std::move(work));
}

}  // namespace halvern::queue::payload
