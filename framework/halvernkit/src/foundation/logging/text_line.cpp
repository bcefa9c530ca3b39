/*
 * Builds human-readable console lines: timestamp, padded level, the chain of spans, target and
 * fields, with ANSI styling when colours are on. text_line chooses between the compact
 * request_line form for qualifying request events and standard_line. When context values exist, it
 * appends them as key=JSON before the line feed.
 */
#include <halvern/foundation/logging/text_fields.hpp>
#include <halvern/foundation/logging/text_line.hpp>
#include <halvern/json/write.hpp>
#include <halvern/str/utf8.hpp>

#include "foundation/logging/ansi_style.hpp"

#include <fmt/format.h>

#include <unicode/uchar.h>

#include <ctime>

namespace halvern::foundation::logging {

namespace {
using ansi::kBold;
using ansi::kDim;
using ansi::kItalic;
using ansi::kReset;

void styled(std::string& out, bool colours, std::string_view style, std::string_view text) {
    if (colours) {
        out += style;
        out += text;
        out += kReset;
    } else {
        out += text;
    }
}

// Every level is five characters, right-aligned, so the columns after it line up.
std::string_view padded_level(trace::Level level) {
    switch (level) {
        case trace::Level::trace: return "TRACE";
        case trace::Level::debug: return "DEBUG";
        case trace::Level::info: return " INFO";
        case trace::Level::warn: return " WARN";
        case trace::Level::error: return "ERROR";
    }
    // Reached only for a level value outside the five enumerators.
    return "ERROR";
}

std::string_view level_colour(trace::Level level) {
    switch (level) {
        case trace::Level::trace: return "\x1b[35m";
        case trace::Level::debug: return "\x1b[34m";
        case trace::Level::info: return "\x1b[32m";
        case trace::Level::warn: return "\x1b[33m";
        case trace::Level::error: return "\x1b[31m";
    }
    return "";
}

bool has_field(const trace::Fields& fields, std::string_view name) {
    for (const trace::Field& f : fields) {
        if (f.name == name) return true;
    }
    return false;
}

// Empty keys pass the loop and are written bare; malformed UTF-8 or any other character makes the
// caller write the key as a JSON string.
bool is_bare_key(std::string_view key) {
    // Letters and digits of any script, "-", "." and "_".
    for (const str::utf8::CodePoint c : str::utf8::code_points(key)) {
        if (!c.well_formed) return false;
        if (c.value == '-' || c.value == '.' || c.value == '_') continue;
        if (!u_isalnum(static_cast<UChar32>(c.value))) return false;
    }
    return true;
}


// Each span prints its name, then its stored text verbatim in braces if any, then ":". The line
// always ends with '\n', which text_line relies on before appending context.
void standard_line(const TextSettings& settings, const LineInput& input, std::string& out) {
    const bool colours = settings.colours;
    std::string stamp;
    append_timestamp(stamp, input.now);
    styled(out, colours, kDim, stamp);
    out += ' ';
    styled(out, colours, level_colour(input.event.metadata.level),
           padded_level(input.event.metadata.level));
    out += ' ';
    for (const trace::SpanView& span : input.spans) {
        styled(out, colours, kBold, span.record->metadata().name);
        if (!span.stored.empty()) {
            styled(out, colours, kBold, "{");
            out += span.stored;
            styled(out, colours, kBold, "}");
        }
        styled(out, colours, kDim, ":");
    }
    if (!input.spans.empty()) out += ' ';
    styled(out, colours, kDim, input.event.metadata.target);
    styled(out, colours, kDim, ":");
    out += ' ';
    text_fields(out, input.event.fields, colours);
    out += '\n';
}
}  // namespace

// UTC time with microseconds. The remainder is adjusted for times before the epoch: -1 µs gives
// seconds -1 and fraction 999999, which prints as 1969-12-31T23:59:59.999999Z.
void append_timestamp(std::string& out, std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    auto micros = duration_cast<microseconds>(now.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
    long fraction = static_cast<long>(micros % 1'000'000);
    if (fraction < 0) {
        fraction += 1'000'000;
        seconds -= 1;
    }
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z",
                   tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   fraction);
}

// Appends to out. For some inputs, such as a report marker on the console channel, it appends
// nothing.
void text_line(const TextSettings& settings, const LineInput& input, std::string& out) {
    if (settings.console_channel && input.report_marker) return;
    const trace::Event& event = input.event;
    auto level = event.metadata.level;
    // The compact request form needs request_line enabled, the request target, debug or info
    // level, and status, duration_ms and message fields all present.
    if (settings.request_line && event.metadata.target == "halvern::request" &&
        (level == trace::Level::debug || level == trace::Level::info) &&
        has_field(event.fields, "status") && has_field(event.fields, "duration_ms") &&
        has_field(event.fields, "message")) {
        for (const trace::Field& f : event.fields) {
            if (f.name != "message") continue;
            const std::string* text = trace::text_of(f.value);
            // A message that is not text passes an empty view, which request_line writes as a bare
            // line feed.
            request_line(text ? std::string_view(*text) : std::string_view(), settings.colours,
                         settings.colours ? 3 : 0, out);
            return;
        }
    }
    if (input.context.empty()) {
        standard_line(settings, input, out);
        return;
    }
    standard_line(settings, input, out);
    out.pop_back();  // the line feed goes after the context values
    // Keys are written bare or JSON-quoted as is_bare_key decides; values are always written as
    // JSON.
    for (const ContextValue& value : input.context) {
        out += ' ';
        if (settings.colours) out += kItalic;
        if (is_bare_key(value.first)) {
            out += value.first;
        } else {
            json::write_string(out, value.first);
        }
        if (settings.colours) {
            out += kReset;
            out += kDim;
            out += '=';
            out += kReset;
        } else {
            out += '=';
        }
        json::write_to(out, value.second);
    }
    out += '\n';
}

}  // namespace halvern::foundation::logging
