#pragma once

namespace halvern::task::detail {

// A step is one run of a task on its executor: from a resumption to the next suspension. Each
// run through a `ContextExecutor` starts a fresh step (and restores the outer one when it ran
// nested). A primitive that hands the running task an item (a permit or the lock passed on by a
// wake, a received value, a joined outcome) marks the step, so that a race whose branch ends in
// that same step knows the branch has taken something that its dropping would lose.
inline thread_local bool t_step_took = false;

inline void mark_taken() noexcept { t_step_took = true; }

}  // namespace halvern::task::detail
