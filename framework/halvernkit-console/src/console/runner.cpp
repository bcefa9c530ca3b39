/*
 * RunnerCell stores one Runner behind a mutex: the first fill wins and later fills return false.
 * runner() reads it from the current context and panics when none was filled.
 */
#include <halvern/console/runner.hpp>

#include <halvern/context/context.hpp>
#include <halvern/panic.hpp>

namespace halvern::console {

bool RunnerCell::fill(std::shared_ptr<const Runner> runner) {
    std::lock_guard lock(mutex_);
    if (runner_) return false;
    runner_ = std::move(runner);
    return true;
}

std::shared_ptr<const Runner> RunnerCell::get() const {
    std::lock_guard lock(mutex_);
    return runner_;
}

std::shared_ptr<const Runner> runner(std::source_location location) {
    auto found = context::Context::expect_current("running a command from a command", location).local<RunnerCell>()->get();
    if (!found) halvern::panic("the application sets how a command runs another before it runs one", location);
    return found;
}

}  // namespace halvern::console
