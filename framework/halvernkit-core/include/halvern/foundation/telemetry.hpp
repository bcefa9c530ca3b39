#pragma once

#include <halvern/error/error.hpp>
#include <halvern/trace/span.hpp>
#include <halvern/trace/value.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace halvern::foundation::telemetry {

/// Marks a span failed: `otel.status_code` = "error". The one way a span owner records failure.
void record_error_status(const trace::Span& span);

/// The method attributes of a span: `http.request.method`, the word that begins `otel.name`,
/// and `http.request.method_original` (only for methods outside the nine standard ones).
struct HttpMethod {
    std::string_view method;
    std::string_view name_word;
    std::optional<std::string> original;
};

/// Exact and case-sensitive: "get" is another method than "GET".
HttpMethod http_method(std::string_view method);

/// A new span "untraced" (target `halvern::untraced`): the log channels drop it, so the work run
/// inside it (a worker's polling of its driver and cache) stays out of the traces.
trace::Span untraced();

/// The failure status of a process that ended with `code`: "exited with code {}".
std::string exited_with_code(int code);

/// Milliseconds rounded to whole microseconds, halves away from zero: the `duration_ms` field.
double duration_ms(std::chrono::nanoseconds duration) noexcept;

/// An error as an event field: its display text and its sources' texts, in chain order.
trace::Value error_field(const error::Error& error);

/// Writes an error event through `write`, which emits the event at its own level and target and
/// receives the error's field value to place among its fields.
template <class Write>
void record_error(const error::Error& error, Write&& write) {
    std::forward<Write>(write)(error_field(error));
}

}  // namespace halvern::foundation::telemetry
