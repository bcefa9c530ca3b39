#pragma once

#include <halvern/schedule/outcome.hpp>

// The scheduler's events, sent through the application's event dispatcher around each run.
namespace halvern::schedule::events {

/// Just before a task's run.
struct ScheduledTaskStarting {
    task::TaskSummary task;
};
/// After every run that completed, whatever its result.
struct ScheduledTaskFinished {
    task::TaskOutcome outcome;
};
/// After `ScheduledTaskFinished` when the outcome holds an error, and in place of a run whose
/// admission failed (a zero duration then).
struct ScheduledTaskFailed {
    task::TaskOutcome outcome;
};
/// When the admission decided not to run the task.
struct ScheduledTaskSkipped {
    task::TaskSummary task;
};

}  // namespace halvern::schedule::events
