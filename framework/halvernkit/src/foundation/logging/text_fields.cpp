/*
 * Renders event fields as space-separated name=value text for console lines, and holds the
 * telemetry names that json_fields also skips. text_fields filters and names each field.
 * append_value decides how each value is written: debug-quoted strings, an error's message with
 * its sources, or bare or quoted debug text.
 */
#include <halvern/foundation/logging/text_fields.hpp>

#include "foundation/logging/ansi_style.hpp"

#include <halvern/error/dyn_error.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace halvern::foundation::logging {

namespace {
// Field names left out of both text fields and stored span JSON; the lookup is exact, with no
// prefix matching.
constexpr std::array<std::string_view, 19> kTelemetryFields{
    "otel.name",
    "otel.kind",
    "otel.status_code",
    "http.request.method",
    "http.request.method_original",
    "http.route",
    "http.response.status_code",
    "http.request.resend_count",
    "url.path",
    "url.scheme",
    "url.full",
    "server.address",
    "server.port",
    "process.exit.code",
    "messaging.system",
    "messaging.operation.name",
    "messaging.operation.type",
    "messaging.destination.name",
    "messaging.message.id",
};

using ansi::kDim;
using ansi::kItalic;
using ansi::kReset;

// True for any '=' or ASCII whitespace character, either of which would make a bare value
// ambiguous in name=value text.
bool has_space_or_equals(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return c == '=' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
}

// Text is always debug-quoted. An error named "err" with sources prints its message, then "
// err.sources=[a, b]".
void append_value(std::string& out, std::string_view name, const trace::Value& value) {
    if (const std::string* text = trace::text_of(value)) {
        error::append_debug_quoted(out, *text);
        return;
    }
    if (const auto* error = std::get_if<trace::ErrorValue>(&value)) {
        out += error->message;
        if (!error->sources.empty()) {
            out += ' ';
            out += name;
            out += ".sources=[";
            for (std::size_t i = 0; i < error->sources.size(); ++i) {
                if (i != 0) out += ", ";
                out += error->sources[i];
            }
            out += ']';
        }
        return;
    }
    std::string debug = trace::debug_text(value);
    // Other debug text is bare when it starts with a quote or bracket, or has no space or '=':
    // "1.5" stays bare, "a b" is quoted, and empty text is quoted.
    bool bare = debug.starts_with('"') || debug.starts_with('[') || debug.starts_with('{') ||
                (!debug.empty() && !has_space_or_equals(debug));
    if (bare) {
        out += debug;
    } else {
        error::append_debug_quoted(out, debug);
    }
}
}  // namespace

// Linear lookup in the 19 telemetry names.
bool is_telemetry_field(std::string_view name) noexcept {
    return std::find(kTelemetryFields.begin(), kTelemetryFields.end(), name) != kTelemetryFields.end();
}

// Returns whether any field was written, so callers can tell an empty result from a written one.
bool text_fields(std::string& out, std::span<const trace::Field> fields, bool colours) {
    bool wrote = false;
    for (const trace::Field& field : fields) {
        std::string_view name = field.name;
        if (std::holds_alternative<trace::Empty>(field.value)) continue;
        if (is_telemetry_field(name) || name.starts_with("log.")) continue;
        if (wrote) out += ' ';
        wrote = true;
        // A text message is written raw, with no name and no quotes; a message of any other type
        // goes through append_value without its name.
        if (name == "message") {
            if (const std::string* text = trace::text_of(field.value)) {
                out += *text;
            } else {
                append_value(out, name, field.value);
            }
            continue;
        }
        // The "r#" prefix is removed from the displayed name and also from the name used for error
        // sources.
        if (name.starts_with("r#")) name.remove_prefix(2);
        if (colours) {
            out += kItalic;
            out += name;
            out += kReset;
            out += kDim;
            out += '=';
            out += kReset;
        } else {
            out += name;
            out += '=';
        }
        append_value(out, name, field.value);
    }
    return wrote;
}

}  // namespace halvern::foundation::logging
