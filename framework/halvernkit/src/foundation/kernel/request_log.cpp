/*
 * Stores what a request's log line needs when the request starts, and writes the line from the
 * destructor, so the elapsed time runs until the last holder lets the log go.
 */
#include "foundation/kernel/request_log.hpp"

#include <halvern/console/theme.hpp>
#include <halvern/foundation/telemetry.hpp>
#include <halvern/trace/subscriber.hpp>

#include <fmt/format.h>

namespace halvern::foundation::kernel {

RequestLog::RequestLog(trace::Span span, context::Context context, std::string method, std::string path,
                       std::chrono::steady_clock::time_point start, bool quiet)
    : span_(std::move(span)),
      context_(std::move(context)),
      method_(std::move(method)),
      path_(std::move(path)),
      start_(start),
      quiet_(quiet) {}

namespace {
// Both wanted and the destructor use this one mapping, so the early check and the final line pick
// the same level.
trace::Level line_level(bool quiet) { return quiet ? trace::Level::debug : trace::Level::info; }
}  // namespace

bool RequestLog::wanted(bool quiet) { return trace::enabled(line_level(quiet), "halvern::request"); }

RequestLog::~RequestLog() {
    trace::Level level = line_level(quiet_);
    // Checked again here, so a line that no layer takes is never formatted.
    if (!trace::enabled(level, "halvern::request")) return;
    auto elapsed = std::chrono::steady_clock::now() - start_;
    // The line is written with the request's context installed and its span entered, so layers
    // that read either attach this request's values.
    context_.sync_scope([&] {
        trace::Entered entered(span_);
        trace::message(level, "halvern::request",
                       fmt::format("{} {} {} {}", method_, path_, status_, halvern::console::theme::format_duration(elapsed)),
                       trace::Fields{{"status", status_}, {"duration_ms", telemetry::duration_ms(elapsed)}});
    });
}

}  // namespace halvern::foundation::kernel
