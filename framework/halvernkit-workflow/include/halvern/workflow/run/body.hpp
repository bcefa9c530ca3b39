#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/value.hpp>

#include <concepts>
#include <coroutine>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace halvern::workflow::run {

/// The base of the run handle's awaitable operations, the only things a body may await.
struct Operation {};

/// A workflow's body: a coroutine of the engine's own, not a `task::Task`, so that the advance
/// alone resumes it and sees every suspension. It may await only the run handle's operations;
/// anything else is marked foreign and never started, and the advance fails the run as stuck. It
/// ends with its output as a JSON value (written as JSON text) or an error.
///
/// Design note: the body starts suspended; the advance resumes it on its own task and, each time
/// it suspends, reads the handle: done, an operation in flight, parked, or stuck. A parked or
/// stuck body is destroyed without being resumed again.
class Body {
public:
    struct promise_type {
        std::optional<Result<std::string>> result;
        bool foreign = false;

        Body get_return_object() { return Body(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_value(Result<json::Value> output);
        void unhandled_exception();

        template <class A>
        decltype(auto) await_transform(A&& awaitable) {
            if constexpr (std::derived_from<std::remove_cvref_t<A>, Operation>) {
                return std::forward<A>(awaitable);
            } else {
                foreign = true;
                return std::suspend_always{};
            }
        }
    };

    Body() = default;
    Body(Body&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Body& operator=(Body&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;
    ~Body() { reset(); }

    [[nodiscard]] bool valid() const noexcept { return static_cast<bool>(handle_); }
    [[nodiscard]] bool done() const noexcept { return handle_.done(); }
    /// Whether its last suspension awaited something other than an operation.
    [[nodiscard]] bool is_foreign() const noexcept { return handle_.promise().foreign; }
    void resume() const { handle_.resume(); }
    /// The output (JSON text) or the error, once done.
    [[nodiscard]] Result<std::string> take_result() { return std::move(*handle_.promise().result); }

private:
    explicit Body(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}
    void reset() noexcept {
        if (handle_) handle_.destroy();
        handle_ = {};
    }

    std::coroutine_handle<promise_type> handle_;
};

}  // namespace halvern::workflow::run
