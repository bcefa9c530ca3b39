#pragma once

#include <exception>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace halvern {

/// What `halvern::panic` throws: a broken invariant or a programmer error, never bad input. Only the
/// catch boundaries of requests, commands, jobs, ticks and background work catch it.
class PanicException final : public std::exception {
public:
    PanicException(std::string message, std::source_location location) noexcept
        : message_(std::move(message)), location_(location) {}

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    const std::source_location& location() const noexcept { return location_; }

private:
    std::string message_;
    std::source_location location_;
};

/// Throws a `PanicException` carrying the caller's location, after the panic hook has seen it.
[[noreturn]] void panic(std::string message,
                        std::source_location location = std::source_location::current());

/// What the panic hook is told, on the panicking thread, before the exception is thrown.
struct PanicInfo {
    std::string_view message;
    std::source_location location;
};
using PanicHook = std::function<void(const PanicInfo&)>;

/// Installs `hook` as the process's panic hook and returns the one it replaces. The default hook
/// writes "panicked at {file}:{line}:{column}: {message}" and a line break to standard error.
/// A hook must not throw.
PanicHook set_panic_hook(PanicHook hook);

}  // namespace halvern
