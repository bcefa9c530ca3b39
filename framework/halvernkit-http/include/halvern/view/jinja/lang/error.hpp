#pragma once

#include <halvern/error/error.hpp>

#include <fmt/format.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::view::jinja::lang {

/// What went wrong in a template. Each kind has a fixed name (`kind_name`); the detail text says
/// what exactly.
enum class ErrorKind {
    syntax,              // "syntax error": the template text doesn't parse
    undefined,           // "undefined value": an undefined value printed, iterated or looked into
    invalid_operation,   // "invalid operation": an operation the value doesn't support, or a failure
                         // raised by a function, filter or loader
    template_not_found,  // "template not found"
    unknown_filter,      // "unknown filter"
    unknown_test,        // "unknown test"
    unknown_function,    // "unknown function": a call of a name that nothing defines
    unknown_method,      // "unknown method"
    missing_argument,    // "missing argument"
    too_many_arguments,  // "too many arguments": a positional argument too many, or a keyword not taken
    bad_argument,        // "invalid argument": an argument of the wrong kind or value
    recursion_limit,     // "recursion limit": macros, includes or extends nested too deeply
};

/// "syntax error", "undefined value", "invalid operation", "template not found", "unknown filter",
/// "unknown test", "unknown function", "unknown method", "missing argument", "too many arguments",
/// "invalid argument" or "recursion limit".
std::string_view kind_name(ErrorKind kind) noexcept;

/// A template error: its kind, a detail text, the template and line it happened in (when known)
/// and, for failures that come from outside the engine (a template file that can't be read), the
/// framework error that caused it. Cheap to move; copies share the cause.
class Error {
public:
    explicit Error(ErrorKind kind, std::string detail = {});
    Error(const Error& other);
    Error(Error&& other) noexcept = default;
    Error& operator=(const Error& other);
    Error& operator=(Error&& other) noexcept = default;
    ~Error();

    ErrorKind kind() const noexcept { return data_->kind; }
    /// The detail text; may be empty.
    const std::string& detail() const noexcept { return data_->detail; }
    /// The name of the template the error happened in; empty when no template was running.
    const std::string& template_name() const noexcept { return data_->template_name; }
    /// The 1-based line in that template, when known.
    std::optional<std::size_t> line() const noexcept { return data_->line; }
    /// The underlying failure, or nullptr. Errors made from a message alone have none.
    const halvern::error::Error* source() const noexcept { return data_->cause.get(); }

    /// Attaches the underlying failure.
    Error&& with_cause(halvern::error::Error cause) &&;
    /// Sets the template and line, unless the error already names a template: the innermost
    /// template (the included one, the macro's own) is the one reported.
    Error&& at(std::string_view template_name, std::optional<std::size_t> line) &&;
    void set_location(std::string_view template_name, std::optional<std::size_t> line);

private:
    // One pointer wide, so that results carrying an error stay small on the success path.
    struct Data {
        ErrorKind kind;
        std::string detail;
        std::string template_name;
        std::optional<std::size_t> line;
        std::shared_ptr<const halvern::error::Error> cause;
    };
    std::unique_ptr<Data> data_;
};

/// A value or a template error.
template <class T>
using Expected = std::expected<T, Error>;

/// The error as `std::unexpected`, for returning from functions of `Expected` type.
inline std::unexpected<Error> fail(ErrorKind kind, std::string detail) {
    return std::unexpected<Error>(Error(kind, std::move(detail)));
}

void format_debug(std::string& out, const Error& error);

}  // namespace halvern::view::jinja::lang

/// "{kind name}: {detail} (in {template}:{line})"; the detail part is left out when empty, and the
/// location part when no template is known (the line when it isn't known).
template <>
struct fmt::formatter<halvern::view::jinja::lang::Error> : fmt::formatter<std::string_view> {
    fmt::format_context::iterator format(const halvern::view::jinja::lang::Error& error,
                                         fmt::format_context& context) const;
};
