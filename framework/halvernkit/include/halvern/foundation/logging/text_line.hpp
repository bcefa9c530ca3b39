#pragma once

#include <halvern/json/value.hpp>
#include <halvern/trace/layer.hpp>

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace halvern::foundation::logging {

/// How a text channel writes its lines.
struct TextSettings {
    bool colours = false;
    bool console_channel = false;  // standard error or standard output
    bool request_line = false;     // a console channel in the "local" environment
};

/// A context value: its key and its JSON value.
using ContextValue = std::pair<std::string, json::Value>;

/// What one line is made from, besides the event: the time, the current context's visible
/// values and the calling thread's error-report marker.
struct LineInput {
    const trace::Event& event;
    const std::vector<trace::SpanView>& spans;
    std::chrono::system_clock::time_point now;
    std::span<const ContextValue> context;
    bool report_marker = false;
};

/// "2026-12-14T04:31:45.123456Z": UTC with microseconds.
void append_timestamp(std::string& out, std::chrono::system_clock::time_point now);

/// Appends the event's text line (ending in a line feed) to `out`, or nothing at all for an
/// error report already shown on the console.
void text_line(const TextSettings& settings, const LineInput& input, std::string& out);

/// The compact request line: "GET     200  /posts  3.2ms". `colours_level` is the terminal's
/// colour capability (0 none, 1 sixteen, 2 256, 3 true colour) when colours are on.
void request_line(std::string_view message, bool colours, int colours_level, std::string& out);

}  // namespace halvern::foundation::logging
