#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/value.hpp>
#include <halvern/queue/ids.hpp>
#include <halvern/queue/options.hpp>
#include <halvern/registry.hpp>
#include <halvern/task/task.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::queue::attempt {
class Attempt;
}

// The registry of job types: what the queue finds again by a stored job's name.
namespace halvern::queue::job {

/// The work of a decoded job, ready to run: the second stage of a run.
using Stage = task::Task<Result<>>;

/// One registered job type; made by `HALVERN_JOB(Type)` (queue/declare.hpp). Immutable.
struct JobRegistration {
    std::string_view name;            ///< the registered name, such as "halvern.mail.deliver.v1"
    std::string_view (*type_name)();  ///< the job type's full name
    JobOptions (*options)();
    /// Decodes `data` (stage one) and answers the work that runs the job's middleware and handler.
    task::Task<Result<Stage>> (*run)(json::Value data, std::shared_ptr<attempt::Attempt> attempt);
    /// Decodes `data` and answers the work that runs the job type's failed hook.
    task::Task<Result<Stage>> (*failed)(json::Value data, error::Error error, std::shared_ptr<attempt::Attempt> attempt);
    /// Dispatches one new job of the type (its default value) to the connection and queue given,
    /// or their defaults: the scheduler's job tasks. Null for a type without a default value.
    task::Task<Result<>> (*dispatch)(std::optional<std::string> connection, std::optional<std::string> queue);
};

/// The registered job type called `name` (exactly, case counts), or "no job named `{}` is
/// registered: was it renamed, or removed, after it was dispatched?". Its index is built once.
[[nodiscard]] Result<const JobRegistration*> find_registered(std::string_view name);

/// The boot problem of two job types sharing a name, or none.
[[nodiscard]] std::optional<std::string> check_names();

}  // namespace halvern::queue::job

namespace halvern::queue {

HALVERN_DECLARE_REGISTRY(job::JobRegistration, JOB_REGISTRY)

}  // namespace halvern::queue
