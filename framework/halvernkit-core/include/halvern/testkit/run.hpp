#pragma once

#include <halvern/task/locals.hpp>
#include <halvern/task/runtime.hpp>
#include <halvern/task/task.hpp>

#include <utility>

namespace halvern::testkit {

/// How many threads the runtime of one `run` has.
inline constexpr task::RuntimeOptions kRunOptions{.workers = 4, .blocking_threads = 4};

/// Runs `task` to its end on a runtime of its own, as a new task with fresh locals, and returns
/// its value; what it throws (a panic, a failed expectation's exception) is rethrown here. Tasks
/// it spawned and left running are destroyed with the runtime.
template <class T>
T run(task::Task<T> task) {
    task::Runtime runtime(kRunOptions);
    return runtime.block_on(std::move(task));
}

/// As `run`, with a copy of `locals` installed (under a new task id).
template <class T>
T run_with(task::LocalsPtr locals, task::Task<T> task) {
    task::Runtime runtime(kRunOptions);
    return runtime.block_on(std::move(locals), std::move(task));
}

}  // namespace halvern::testkit
