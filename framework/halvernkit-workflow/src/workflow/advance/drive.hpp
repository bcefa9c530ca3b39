#pragma once

#include <halvern/event/dispatch.hpp>
#include <halvern/workflow/advance.hpp>
#include <halvern/workflow/store/store.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>

// The inner steps of one advance: driving the body under the kept lease, failing a run and
// firing its events.
namespace halvern::workflow::advance::detail {

/// Runs the claimed run's body to its turn and ends the turn in the store.
task::Task<Result<Outcome>> drive(std::shared_ptr<store::Store> store, store::Claim claim,
                                  std::map<std::string, std::string> handed);

/// Runs the dispatch `make` gives in a task of its own; an error or a panic is reported, never
/// passed on.
task::Task<void> fire_erased(std::function<task::Task<Result<>>()> make);

/// Dispatches `event` as `fire_erased` does.
template <class E>
task::Task<void> fire(E event) {
    return fire_erased([event = std::move(event)]() mutable { return event::dispatch(std::move(event)); });
}

}  // namespace halvern::workflow::advance::detail
