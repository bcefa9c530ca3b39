#pragma once

#include <halvern/workflow/store/store.hpp>

#include <optional>
#include <string>

// The events the engine fires, each once, after the store took the change.
namespace halvern::workflow::events {

/// After `release` with `Completed` succeeded under the lease.
struct RunCompleted {
    RunId run_id;
    std::string workflow;
};

/// After `release` with `Failed` succeeded under the lease.
struct RunFailed {
    RunId run_id;
    std::string workflow;
    std::string error;
};

/// After `cancel` succeeded.
struct RunCancelled {
    RunId run_id;
    std::string workflow;  ///< empty when the run could no longer be loaded
    std::optional<std::string> reason;
};

}  // namespace halvern::workflow::events
