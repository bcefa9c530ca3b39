#include <halvern/foundation/shutdown.hpp>

#include <halvern/task/race.hpp>

namespace halvern::foundation::shutdown {

namespace {

// Both branches start together; whichever ends first cancels the other, the wait winning when
// both have. The stage is looked at before and after, so that a stage reached by the time the
// work ends wins over the work.
task::Task<bool> unless_void(Signal signal, Stage stage, task::Task<void> wait, task::Task<void> work) {
    if (signal.stage() >= stage) co_return true;
    auto raced = co_await task::race(std::move(wait), std::move(work));
    co_return raced.index() == 0 || signal.stage() >= stage;
}

}  // namespace

template task::Task<std::optional<Result<>>> until_cut_off(Signal, task::Task<Result<>>);

task::Task<bool> until_cut_off(Signal signal, task::Task<void> work) {
    auto wait = cut_off(signal);
    return unless_void(std::move(signal), Stage::cut_off, std::move(wait), std::move(work));
}

task::Task<bool> until_stopping(Signal signal, task::Task<void> work) {
    auto wait = stopping(signal);
    return unless_void(std::move(signal), Stage::stopping, std::move(wait), std::move(work));
}

}  // namespace halvern::foundation::shutdown
