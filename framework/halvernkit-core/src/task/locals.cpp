/*
 * Hands out process-wide counters: task-local slot indices, which panic once kMaxLocals are taken,
 * and task ids, which fresh_locals stamps on each new Locals.
 */
#include <halvern/task/locals.hpp>

#include <halvern/panic.hpp>

#include <fmt/format.h>

#include <atomic>

namespace halvern::task {

namespace detail {
std::size_t allocate_local_slot() {
    // Slots are taken during static initialisation, one per declared `TaskLocal`.
    static std::atomic<std::size_t> next{0};
    std::size_t slot = next.fetch_add(1, std::memory_order_relaxed);
    if (slot >= kMaxLocals) {
        halvern::panic(fmt::format("more than {} task-local values are declared", kMaxLocals));
    }
    return slot;
}
}  // namespace detail

std::uint64_t next_task_id() noexcept {
    // Counting from 1 means zero never comes from here as an id. Relaxed order suffices because
    // only uniqueness matters.
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

LocalsPtr fresh_locals() {
    auto locals = std::make_shared<Locals>();
    locals->task_id = next_task_id();
    return locals;
}

}  // namespace halvern::task
