/*
 * Shapes values for tracing: it marks a span as failed, gives a fallback span, and formats exit
 * codes, HTTP methods, millisecond durations and error fields that carry their chain of causes.
 */
#include <halvern/foundation/telemetry.hpp>

#include <fmt/format.h>

#include <array>

namespace halvern::foundation::telemetry {

void record_error_status(const trace::Span& span) {
    span.record("otel.status_code", "error");
}

trace::Span untraced() { return trace::span(trace::Level::info, "halvern::untraced", "untraced"); }

std::string exited_with_code(int code) { return fmt::format("exited with code {}", code); }

HttpMethod http_method(std::string_view method) {
    static constexpr std::array<std::string_view, 9> kKnown{
        "GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "CONNECT", "TRACE"};
    for (std::string_view known : kKnown) {
        // A method outside the nine standard ones gets "_OTHER" and "HTTP", with its own text kept
        // as the third field.
        if (known == method) return HttpMethod{known, known, std::nullopt};
    }
    return HttpMethod{"_OTHER", "HTTP", std::string(method)};
}

double duration_ms(std::chrono::nanoseconds duration) noexcept {
    auto ns = duration.count();
    // Rounds to the nearest microsecond, with halves away from zero: 1'234'500 ns gives 1235, so
    // 1.235 ms, and -1'234'500 ns gives -1.235.
    auto micros = ns >= 0 ? (ns + 500) / 1000 : -((-ns + 500) / 1000);
    return static_cast<double>(micros) / 1000.0;
}

trace::Value error_field(const error::Error& error) {
    trace::ErrorValue value{error.to_string(), {}};
    for (const error::DynError* source = error.cause().source(); source != nullptr;
         source = source->source()) {
        std::string text;
        source->display(text);
        value.sources.push_back(std::move(text));
    }
    return value;
}

}  // namespace halvern::foundation::telemetry
