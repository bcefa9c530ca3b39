#pragma once

#include <halvern/foundation/logging/text_line.hpp>
#include <halvern/trace/layer.hpp>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace halvern::foundation::logging {

/// A well-known kind of span whose fields JSON lines lift into an object of their own.
struct SpanKind {
    std::string_view target;
    std::string_view span_name;
    std::string_view label;
    std::array<std::string_view, 2> dropped;  // empty entries are unused
    std::string_view prefix;                  // stripped from field names; empty for none
    std::string_view name_field;              // becomes the object's "name"; empty for none
};

/// The seven known kinds, in the order they are searched.
extern const std::array<SpanKind, 7> kSpanKinds;

/// The known kind of a span (its target and name both match), or nullptr.
const SpanKind* span_kind(const trace::Metadata& metadata) noexcept;

/// What a JSON line needs besides the event: the time, the context values (key and compact JSON
/// text) and the hosted-platform request id of the current request, if any.
struct JsonLineInput {
    const trace::Event& event;
    const std::vector<trace::SpanView>& spans;
    std::chrono::system_clock::time_point now;
    std::span<const ContextValue> context;
    std::optional<std::string> cloud_request_id;
};

/// Appends the event's JSON line (one object and a line feed) to `out`.
void json_line(const JsonLineInput& input, std::string& out);

/// A span's fields as the text of one JSON object, keys in ascending byte order, telemetry
/// attributes left out.
std::string json_fields(std::span<const trace::Field> fields);

/// Merges fields recorded later into a span's stored JSON text. Returns false, leaving `stored`
/// as it was, when either text doesn't parse as an object.
bool add_json_fields(std::string& stored, std::span<const trace::Field> fields);

}  // namespace halvern::foundation::logging
