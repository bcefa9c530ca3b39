#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <variant>

namespace halvern::task {

/// The value of a task that returns nothing.
struct Unit {
    friend bool operator==(Unit, Unit) noexcept { return true; }
};

/// A task's value type as stored in an outcome: `Unit` for `void`.
template <class T>
using Value = std::conditional_t<std::is_void_v<T>, Unit, T>;

/// The task ended by throwing. `message` is the panic's text, or the exception's `what()`, or
/// "it panicked" when the payload has no text; `payload` is what was thrown.
struct Panicked {
    std::string message;
    std::exception_ptr payload;
};

/// The task was aborted and stopped at a `co_await` (or was dropped before it finished).
struct Cancelled {};

/// How a spawned task ended.
template <class T>
using Outcome = std::variant<Value<T>, Panicked, Cancelled>;

/// The message of a thrown payload, as `Panicked::message` gives it.
std::string panic_message(const std::exception_ptr& payload);

}  // namespace halvern::task
