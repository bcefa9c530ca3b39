#include <halvern/container/lazy.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>


namespace halvern::container::lazy {

std::optional<Erased> LazyCell::ready() const {
    std::lock_guard lock(mutex_);
    if (const auto* ready = std::get_if<Ready>(&state_)) return ready->value;
    return std::nullopt;
}

void settle(const std::weak_ptr<LazyCell>& cell, CellState state) {
    std::shared_ptr<LazyCell> owner = cell.lock();
    if (owner == nullptr) return;
    {
        LockedCell locked = lock(*owner);
        std::swap(locked.state(), state);
    }
    // `state` now holds the replaced state, dropped here outside the lock.
}

task::Task<BuildOutcome> get_or_build(std::shared_ptr<LazyCell> cell, MakeBuild make_build) {
    std::optional<BuildHandle> handle;
    std::optional<Erased> ready;
    {
        LockedCell locked = lock(*cell);
        CellState& state = locked.state();
        if (auto* built = std::get_if<Ready>(&state)) {
            ready = built->value;
        } else if (auto* building = std::get_if<Building>(&state)) {
            handle = building->handle;
        } else {
            std::weak_ptr<LazyCell> weak = cell;
            task::Task<BuildOutcome> build = make_build();
            // A plain runtime task with none of the caller's task-locals: the build installs the
            // context of its own factory run.
            auto build_task = task::spawn_with(nullptr, run_build(weak, std::move(build)));
            // The join runs as a task of its own too, so the outcome is set whether or not anybody
            // still waits, and a waiter that stops waiting leaves the others be.
            BuildHandle shared;
            (void)task::spawn_with(nullptr, join_build(std::move(build_task), weak, shared));
            state = Building{shared};
            handle = std::move(shared);
        }
    }
    if (ready) co_return std::move(*ready);
    co_return co_await handle->wait();
}

task::Task<BuildOutcome> run_build(std::weak_ptr<LazyCell> cell, task::Task<BuildOutcome> build) {
    // Yield first: the task may be started inline by its spawner, which still holds the cell's lock.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    BuildOutcome outcome = co_await std::move(build);
    if (outcome) {
        settle(cell, Ready{*outcome});
    } else {
        settle(cell, Empty{});
    }
    co_return outcome;
}

task::Task<void> join_build(task::JoinHandle<BuildOutcome> build_task, std::weak_ptr<LazyCell> cell,
                            BuildHandle handle) {
    auto outcome = co_await build_task.join();
    if (auto* result = std::get_if<BuildOutcome>(&outcome)) {
        handle.set(std::move(*result));
        co_return;
    }
    settle(cell, Empty{});
    std::string report = std::holds_alternative<task::Panicked>(outcome)
                             ? fmt::format("the build task panicked: {}", std::get<task::Panicked>(outcome).message)
                             : std::string("the build task was cancelled");
    handle.set(std::unexpected(error::Error::make(BuildTaskFailed{std::move(report)})));
}

}  // namespace halvern::container::lazy
