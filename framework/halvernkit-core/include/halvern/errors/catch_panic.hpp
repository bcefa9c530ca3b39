#pragma once

#include <halvern/error/error.hpp>
#include <halvern/errors/panic.hpp>
#include <halvern/task/locals.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/task/task.hpp>

#include <cxxabi.h>

#include <exception>
#include <expected>
#include <memory>
#include <type_traits>
#include <utility>

// The asynchronous panic boundaries: `catch_panic` hands back what the task panicked with, and
// `catch_` (its underscore because `catch` is a keyword) turns that into an error. While the
// wrapped task runs, every resumption of it, on whatever thread, counts as inside a boundary, so
// the panic hook stays quiet for its panics.
namespace halvern::errors::panic {

namespace detail {
/// The task-local mark of a task running inside an asynchronous boundary.
struct CatchMark {};
extern const task::TaskLocal<const CatchMark> kCatchMark;

/// The current locals with the mark set.
task::LocalsPtr marked_locals();
/// Sets the mark in `locals`, a bundle not shared yet: the locals of a task that runs inside a
/// boundary from its start.
void mark(task::Locals& locals);

/// Whether the running task is inside an asynchronous boundary.
bool in_async_boundary() noexcept;

/// Whether `payload` is the cancellation of the awaiting task, which passes through boundaries.
bool is_cancellation(const std::exception_ptr& payload) noexcept;
}  // namespace detail

/// Awaits `task` inside a boundary: its value, or the payload of a panic it raised. A panic ends
/// the task; it is not resumed again. Cancellation and forced unwinds pass through. Inside a task
/// that is marked already the task runs as it is; otherwise it runs in a scope of its own, with
/// the mark.
template <class T>
task::Task<std::expected<T, std::exception_ptr>> catch_panic(task::Task<T> task) {
    install_hook();
    std::exception_ptr payload;
    try {
        bool marked = detail::in_async_boundary();
        if constexpr (std::is_void_v<T>) {
            if (marked) co_await std::move(task);
            else co_await task::scope(detail::marked_locals(), std::move(task));
            co_return std::expected<void, std::exception_ptr>{};
        } else {
            if (marked) co_return co_await std::move(task);
            co_return co_await task::scope(detail::marked_locals(), std::move(task));
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        payload = std::current_exception();
    }
    if (detail::is_cancellation(payload)) std::rethrow_exception(payload);
    co_return std::unexpected(std::move(payload));
}

/// Awaits a fallible task inside a boundary: its own result, or the panic's error (status 500).
/// The conversion happens right after the catch, on the thread that caught it, so the hook's
/// record of the panic is still there.
template <class T>
task::Task<Result<T>> catch_(task::Task<Result<T>> task) {
    auto outcome = co_await catch_panic(std::move(task));
    if (!outcome) co_return std::unexpected(payload_error(std::move(outcome).error()));
    co_return std::move(*outcome);
}

}  // namespace halvern::errors::panic
