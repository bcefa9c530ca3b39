#pragma once

#include <halvern/context/context.hpp>
#include <halvern/task/task.hpp>
#include <halvern/testkit/run.hpp>

namespace halvern::console::testing_commands {

/// A context of a `testkit::App`: enough for the console's dispatcher.
context::Context app_context();

/// Runs `task` to its end inside `context` on a runtime of its own.
template <class T>
T run_in(const context::Context& context, task::Task<T> task) {
    return testkit::run(context.scope(std::move(task)));
}

}  // namespace halvern::console::testing_commands
