#pragma once

#include <halvern/workflow/advance.hpp>
#include <halvern/workflow/store/store.hpp>

#include <map>
#include <memory>
#include <string>

// The inner steps of one advance: driving the body under the kept lease, failing a run and
// firing its events.
namespace halvern::workflow::advance::detail {

/// Runs the claimed run's body to its turn and ends the turn in the store.
task::Task<Result<Outcome>> drive(std::shared_ptr<store::Store> store, store::Claim claim,
                                  std::map<std::string, std::string> handed);

/// Awaits `dispatching` (an event's dispatch) in a task of its own; an error or a panic is
/// reported, never passed on.
task::Task<void> fire(task::Task<Result<>> dispatching);

}  // namespace halvern::workflow::advance::detail
