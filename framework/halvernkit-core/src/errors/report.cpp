/*
 * Logs errors through a recorder that can be swapped. `fields_of` builds the message, the type, a
 * location and a JSON array of the source texts. `log_error` calls the current recorder and
 * swallows anything it throws. When asked to, it sets a thread-local marker for the length of the
 * call. `report` first offers the error to its context and logs it here only when the context
 * doesn't take it.
 */
#include <halvern/errors/report.hpp>
#include <halvern/errors/report_marker.hpp>

#include <halvern/errors/location.hpp>
#include <halvern/errors/panic.hpp>
#include <halvern/json/write.hpp>
#include <halvern/trace/subscriber.hpp>

#include "context/report_in_context.hpp"

#include <fmt/format.h>

#include <atomic>
#include <iterator>

namespace halvern::errors::report {
namespace {

// `set_recorder` stores with release and `log_error` loads with acquire. A null recorder puts
// `trace_recorder` back.
std::atomic<Recorder> g_recorder{&trace_recorder};
thread_local bool t_marker = false;

// Stops at the first `Panic` link even when that link has no location, so a deeper panic is never
// used.
std::optional<std::string> panic_location(const error::Error& error) {
    for (const error::DynError* link = &error.cause(); link != nullptr; link = link->source()) {
        if (const auto* caught = link->as<panic::Panic>()) {
            if (caught->location) return fmt::format("{}", *caught->location);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

class MarkerScope {
public:
    // Sets the marker for the scope's lifetime and clears it to false on exit, unlike
    // `MarkerGuard`, which restores the old value.
    MarkerScope() noexcept { t_marker = true; }
    ~MarkerScope() { t_marker = false; }
    MarkerScope(const MarkerScope&) = delete;
    MarkerScope& operator=(const MarkerScope&) = delete;
};

}  // namespace

ReportFields fields_of(const error::Error& error) {
    ReportFields fields{error.to_string(), error.type(), std::nullopt, std::nullopt};
    // The error's own location is preferred, and a caught panic's location is used only when the
    // error has none.
    if (error.location()) {
        fields.location = location_string(*error.location());
    } else {
        fields.location = panic_location(error);
    }
    std::string causes;
    // Starts at the cause's source, because the cause is already in the message. Sources "a" and
    // "b" give `["a","b"]`, each string written by `json::write_string`.
    for (const error::DynError* link = error.cause().source(); link != nullptr; link = link->source()) {
        causes += causes.empty() ? '[' : ',';
        json::write_string(causes, link->to_string());
    }
    if (!causes.empty()) fields.causes = causes + ']';
    return fields;
}

void trace_recorder(const error::Error&, const ReportFields& fields) {
    trace::Fields extra;
    extra.push_back({"type", std::string(fields.type)});
    if (fields.location) extra.push_back({"location", *fields.location});
    if (fields.causes) extra.push_back({"causes", *fields.causes});
    trace::message(trace::Level::error, "halvern::errors", fields.message, std::move(extra));
}

void set_recorder(Recorder recorder) noexcept {
    g_recorder.store(recorder != nullptr ? recorder : &trace_recorder, std::memory_order_release);
}

void log_error(const error::Error& error, bool marked) noexcept {
    // Writing the report of an error must not become a failure of its own: a recorder or layer
    // that throws loses this one event and nothing else.
    try {
        ReportFields fields = fields_of(error);
        Recorder recorder = g_recorder.load(std::memory_order_acquire);
        if (marked) {
            MarkerScope marker;
            recorder(error, fields);
        } else {
            recorder(error, fields);
        }
    } catch (...) {
    }
}

void emit_marked(const error::Error& error) noexcept { log_error(error, true); }

bool marker_set() noexcept { return t_marker; }

MarkerGuard::MarkerGuard() noexcept : previous_(t_marker) { t_marker = true; }

MarkerGuard::~MarkerGuard() { t_marker = previous_; }

void report(error::Error error) noexcept {
    // An error the context handles is not logged here.
    if (context::detail::report_in_context(error)) return;
    log_error(error, false);
}

}  // namespace halvern::errors::report
