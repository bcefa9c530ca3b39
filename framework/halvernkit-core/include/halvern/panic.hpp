#pragma once

#include <exception>
#include <source_location>
#include <string>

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

/// Throws a `PanicException` carrying the caller's location.
[[noreturn]] void panic(std::string message,
                        std::source_location location = std::source_location::current());

}  // namespace halvern
