#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace halvern::task {

/// How many task-local slots a process has; each `TaskLocal` takes one for good.
inline constexpr std::size_t kMaxLocals = 16;

/// The task-local values of one task: its id and one slot per `TaskLocal`. A bundle is immutable
/// once shared; installing other values makes a new bundle (`TaskLocal::with`).
struct Locals {
    std::uint64_t task_id = 0;
    std::array<std::shared_ptr<void>, kMaxLocals> values{};
};
using LocalsPtr = std::shared_ptr<const Locals>;

namespace detail {
// The bundle installed on this thread: a pointer to the owner that installed it (an executor's
// pending work item or a `LocalsScope`), so that taking a shared copy costs no lookup.
inline thread_local const LocalsPtr* t_locals = nullptr;

std::size_t allocate_local_slot();
}  // namespace detail

/// The locals installed on this thread, or nullptr outside every task and scope. Never fails.
inline const Locals* current_locals() noexcept {
    const LocalsPtr* installed = detail::t_locals;
    return installed != nullptr ? installed->get() : nullptr;
}

/// A shared copy of the installed locals (empty outside every task and scope).
inline LocalsPtr current_locals_ptr() noexcept {
    const LocalsPtr* installed = detail::t_locals;
    return installed != nullptr ? *installed : LocalsPtr{};
}

/// The id of the running task, 0 outside every task.
inline std::uint64_t current_task_id() noexcept {
    const Locals* locals = current_locals();
    return locals != nullptr ? locals->task_id : 0;
}

/// A new task id: unique for the process, never 0.
std::uint64_t next_task_id() noexcept;

/// A bundle with a new task id and no values.
LocalsPtr fresh_locals();

/// Installs a bundle on this thread for the scope's lifetime and restores the previous one after
/// (nests). For synchronous code only: a scope must never be held across a `co_await`.
class LocalsScope {
public:
    explicit LocalsScope(LocalsPtr locals) noexcept
        : locals_(std::move(locals)), previous_(detail::t_locals) {
        detail::t_locals = &locals_;
    }
    ~LocalsScope() { detail::t_locals = previous_; }
    LocalsScope(const LocalsScope&) = delete;
    LocalsScope& operator=(const LocalsScope&) = delete;

private:
    LocalsPtr locals_;
    const LocalsPtr* previous_;
};

/// One task-local value of type T. Declare each at namespace scope, once:
/// `inline const TaskLocal<Defaults> kDefaults;`. Reading never fails: unset reads give nullptr.
template <class T>
class TaskLocal {
public:
    TaskLocal() : slot_(detail::allocate_local_slot()) {}
    TaskLocal(const TaskLocal&) = delete;
    TaskLocal& operator=(const TaskLocal&) = delete;

    /// The value installed for the running task, or nullptr. The pointer lives as long as the
    /// installed bundle, that is at least until the task's next `co_await`.
    T* try_get() const noexcept {
        const Locals* locals = current_locals();
        return locals != nullptr ? static_cast<T*>(locals->values[slot_].get()) : nullptr;
    }

    std::shared_ptr<T> get_shared() const noexcept {
        const Locals* locals = current_locals();
        if (locals == nullptr) return {};
        return std::static_pointer_cast<T>(locals->values[slot_]);
    }

    /// The installed locals (same task id, other slots kept) with this slot set to `value`.
    LocalsPtr with(std::shared_ptr<T> value) const { return with(current_locals(), std::move(value)); }

    /// `base` (or an empty bundle when null) with this slot set to `value`.
    LocalsPtr with(const Locals* base, std::shared_ptr<T> value) const {
        auto locals = base != nullptr ? std::make_shared<Locals>(*base) : std::make_shared<Locals>();
        locals->values[slot_] = std::const_pointer_cast<std::remove_const_t<T>>(std::move(value));
        return locals;
    }

    /// Sets this slot of `locals`, a bundle not shared yet: several slots set on one copy.
    void set(Locals& locals, std::shared_ptr<T> value) const {
        locals.values[slot_] = std::const_pointer_cast<std::remove_const_t<T>>(std::move(value));
    }

    std::size_t slot() const noexcept { return slot_; }

private:
    std::size_t slot_;
};

}  // namespace halvern::task
