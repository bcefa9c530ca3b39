#pragma once

#include <halvern/error/backtrace.hpp>
#include <halvern/error/error.hpp>

#include <cxxabi.h>

#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

// Panic capture. A panic is an exception the code did not mean to throw: `halvern::panic`'s
// `PanicException`, any `std::exception`, or anything else. Boundaries stop it and turn it into
// an `Error` with status 500 whose cause is a `Panic`. The synchronous boundary is `catch_call`;
// the asynchronous ones are in catch_panic.hpp (`catch_`, spelt with an underscore because
// `catch` is a keyword).
namespace halvern::errors::panic {

/// Where a panic was raised.
struct PanicLocation {
    std::string file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    friend bool operator==(const PanicLocation&, const PanicLocation&) = default;
};
void format_debug(std::string& out, const PanicLocation& location);

/// A caught panic, as the cause of an `Error`. `message` is "it panicked" when the payload
/// carried no text.
struct Panic {
    std::string message;
    std::optional<PanicLocation> location;

    /// The framework error of a caught payload (status 500, no caller location of its own, the
    /// raise site's backtrace in debug mode). Takes the thread's panic record, whether it
    /// matches or not.
    static error::Error into_error(const std::exception_ptr& payload);
};
void format_debug(std::string& out, const Panic& panic);

/// What the hook leaves on the panicking thread for the boundary that catches it.
struct CapturedPanic {
    PanicLocation location;
    std::optional<std::string> message;
    std::optional<error::Backtrace> backtrace;
};

/// Installs the framework's panic hook the first time it is called in the process (keeping the
/// previous hook for panics outside boundaries); later calls do nothing. Thread-safe.
void install_hook();

/// Removes and returns this thread's panic record.
std::optional<CapturedPanic> take_captured() noexcept;

/// The payload's text: a `PanicException`'s message, a `std::exception`'s `what()`, or a thrown
/// string; nothing for any other payload.
std::optional<std::string> payload_message(const std::exception_ptr& payload) noexcept;

/// `Panic::into_error`, then the payload is released.
error::Error payload_error(std::exception_ptr payload);

/// Whether this thread is running code inside a panic boundary.
bool is_catching() noexcept;

namespace detail {
/// Marks the thread as inside a boundary for the scope's lifetime, restoring the previous mark.
class CatchingScope {
public:
    CatchingScope() noexcept;
    ~CatchingScope();
    CatchingScope(const CatchingScope&) = delete;
    CatchingScope& operator=(const CatchingScope&) = delete;

private:
    bool previous_;
};
}  // namespace detail

namespace detail {
/// `f()` with what it throws caught, a forced unwind (thread cancellation) excepted.
template <class F>
auto call_caught(F&& f) -> std::expected<std::invoke_result_t<F>, std::exception_ptr> {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            std::forward<F>(f)();
            return {};
        } else {
            return std::forward<F>(f)();
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return std::unexpected(std::current_exception());
    }
}
}  // namespace detail

/// Calls `f` inside a boundary: its value, or the payload of the panic it raised. A forced unwind
/// (thread cancellation) is not stopped. `catching` says that the caller found `is_catching()`
/// true (read once for a run of calls): the thread is inside a boundary already, and a plain catch
/// does without marking it again.
template <class F>
auto catch_call(F&& f, bool catching = false) -> std::expected<std::invoke_result_t<F>, std::exception_ptr> {
    if (catching) return detail::call_caught(std::forward<F>(f));
    install_hook();
    detail::CatchingScope scope;
    return detail::call_caught(std::forward<F>(f));
}

}  // namespace halvern::errors::panic

template <>
struct fmt::formatter<halvern::errors::panic::PanicLocation> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    fmt::format_context::iterator format(const halvern::errors::panic::PanicLocation& location,
                                         fmt::format_context& ctx) const;
};

template <>
struct fmt::formatter<halvern::errors::panic::Panic> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    fmt::format_context::iterator format(const halvern::errors::panic::Panic& panic, fmt::format_context& ctx) const;
};
