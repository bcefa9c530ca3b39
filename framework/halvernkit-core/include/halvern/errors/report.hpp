#pragma once

#include <halvern/error/error.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Writing the report event of an error, and reporting from code that may run outside the
// application. The event: target "halvern::errors", level error, fields `message`, `type`,
// `location` (when known) and `causes` (when the error has sources).
namespace halvern::errors::report {

/// The fields of one report event.
struct ReportFields {
    std::string message;
    std::string_view type;
    /// The error's caller location, else the first panic's location in its chain ("file:line:col").
    std::optional<std::string> location;
    /// The texts of the error's sources as a compact JSON array of strings; none without sources.
    std::optional<std::string> causes;
};

ReportFields fields_of(const error::Error& error);

/// What writes a report event once its fields are collected: by default a tracing event, which
/// telemetry replaces with its recorder (adding the error's description and span status).
using Recorder = void (*)(const error::Error& error, const ReportFields& fields);
void set_recorder(Recorder recorder) noexcept;
/// The default recorder: a tracing event at error level on target "halvern::errors".
void trace_recorder(const error::Error& error, const ReportFields& fields);

/// Writes the report event. Marked events are written with this thread's marker set, so that log
/// channels which skip them can (`marker_set`). Never fails.
void log_error(const error::Error& error, bool marked) noexcept;
/// `log_error` with the marker on.
void emit_marked(const error::Error& error) noexcept;
/// Whether this thread is writing a marked report event.
bool marker_set() noexcept;

/// Reports through the current context when there is one (status decision, ignore list,
/// reporters, event); outside the application writes the event directly, whatever its status.
/// Never fails.
void report(error::Error error) noexcept;
template <error::Cause C>
void report(C value, std::source_location location = std::source_location::current()) noexcept {
    report(error::Error::make(std::move(value), location));
}

}  // namespace halvern::errors::report
