#pragma once

#include <halvern/json/value.hpp>
#include <halvern/task/task.hpp>
#include <halvern/error/error.hpp>
#include <halvern/workflow/store/store.hpp>

#include <string>

namespace halvern::workflow {

/// What a resume did: the store kept the value (and the run was woken when it now has what it
/// waits for); no run holds the token (the value was dropped); a transaction is open, so the
/// delivery happens once it commits.
enum class Resumed { delivered, unknown_token, deferred };

/// Delivers `value` to the resume token `token`. Call inside the application only (a panic
/// naming "halvern::workflow::resume()" otherwise).
[[nodiscard]] task::Task<Result<Resumed>> resume(std::string token, json::Value value);

/// The resume token of a run's inbox, made from its ID: `workflow::start` registers it with the
/// run, so that messages sent before the run reads its inbox are kept for it.
[[nodiscard]] std::string inbox_token(const RunId& run);

/// Sends `message` to the inbox of the run `run`, as `resume` delivers a value to a token.
[[nodiscard]] task::Task<Result<Resumed>> send(RunId run, json::Value message);

}  // namespace halvern::workflow
