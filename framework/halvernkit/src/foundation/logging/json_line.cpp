/*
 * Turns one trace event and its enclosing spans into a single JSON line. Span fields are kept
 * between events as JSON text: json_fields and add_json_fields build and merge it, and add_span
 * parses it again each time a line is written. A span whose target and name match a kSpanKinds
 * entry becomes a top-level object under that entry's label. Any other span is nested by name
 * under "spans". Events with target "halvern::errors" have their type, location and causes moved
 * into an "error" object, and context values go under "context".
 */
#include <halvern/foundation/logging/json_line.hpp>
#include <halvern/foundation/logging/text_fields.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/json/write.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace halvern::foundation::logging {

// Spans recognised by span_kind, matched on target and span name. The "step" entry shares the
// "workflow" label with the workflow span, so add_span merges a step's fields into a workflow
// object already on the line instead of writing a second key.
const std::array<SpanKind, 7> kSpanKinds{{
    {"halvern::request", "request", "request", {}, "", ""},
    {"halvern::console", "command", "command", {}, "", "command"},
    {"halvern::queue", "job", "job", {}, "", "job"},
    {"halvern::schedule", "scheduled_task", "scheduled_task", {}, "", "task"},
    {"halvern::tick", "tick", "tick", {}, "", "tick"},
    {"halvern::workflow", "workflow", "workflow", {}, "workflow.", "name"},
    {"halvern::workflow", "step", "workflow", {"run", "name"}, "workflow.", ""},
}};

namespace {
// Text form of an unsigned 128-bit value, used where it is not written as a JSON number.
std::string digits(trace::UInt128 value) {
    return trace::debug_text(trace::Value(value));
}

// Doubles that json::Number::from rejects are written as null rather than failing the line.
json::Value number_or_null(double value) {
    if (auto number = json::Number::from(value)) return *number;
    return nullptr;
}

// Event fields: 128-bit integers are numbers when they fit 64 bits; raw bytes and debug values
// are strings of their debug form.
json::Value event_value(const trace::Value& value) {
    // One branch per trace::Value alternative, chosen at compile time.
    return std::visit(
        [](const auto& v) -> json::Value {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, trace::Empty>) {
                return nullptr;
            } else if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
                return v;
            } else if constexpr (std::is_same_v<T, trace::Int128>) {
                // Only values between the int64 minimum and the uint64 maximum become numbers: -5
                // becomes int64 -5 and 2^63 becomes uint64, while anything outside that range
                // becomes its debug text as a string.
                if (v >= std::numeric_limits<std::int64_t>::min() &&
                    v <= static_cast<trace::Int128>(std::numeric_limits<std::uint64_t>::max())) {
                    return v >= 0 ? json::Value(static_cast<std::uint64_t>(v))
                                  : json::Value(static_cast<std::int64_t>(v));
                }
                return trace::debug_text(trace::Value(v));
            } else if constexpr (std::is_same_v<T, trace::UInt128>) {
                if (v <= std::numeric_limits<std::uint64_t>::max()) return static_cast<std::uint64_t>(v);
                return digits(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return number_or_null(v);
            } else if constexpr (std::is_same_v<T, bool>) {
                return v;
            } else if constexpr (std::is_same_v<T, trace::ErrorValue>) {
                // An error keeps only its message here; its sources are not written.
                return v.message;
            } else {
                // The remaining alternatives, such as raw bytes and debug values, become strings
                // of their debug text.
                return trace::debug_text(trace::Value(v));
            }
        },
        value);
}

// Span fields: 128-bit integers are always strings, raw bytes arrays of numbers.
json::Value span_value(const trace::Value& value) {
    // Unlike event_value, a UInt128 of 5 becomes the string "5" here rather than the number 5, and
    // bytes become an array such as [1,2].
    if (const auto* wide = std::get_if<trace::Int128>(&value)) return trace::debug_text(trace::Value(*wide));
    if (const auto* wide = std::get_if<trace::UInt128>(&value)) return digits(*wide);
    if (const auto* bytes = std::get_if<trace::Bytes>(&value)) {
        json::Array array;
        for (std::uint8_t byte : bytes->data) array.emplace_back(byte);
        return array;
    }
    return event_value(value);
}

// "r#type" becomes "type"; other names are returned unchanged.
std::string_view strip_raw(std::string_view name) {
    return name.starts_with("r#") ? name.substr(2) : name;
}

json::Object event_fields(const trace::Fields& fields) {
    json::Object object;
    for (const trace::Field& field : fields) {
        // Empty values and "log." fields are skipped; when two fields share a name, the later one
        // wins through insert_or_assign.
        if (std::holds_alternative<trace::Empty>(field.value)) continue;
        std::string_view name = field.name;
        if (name.starts_with("log.")) continue;
        object.insert_or_assign(std::string(strip_raw(name)), event_value(field.value));
    }
    return object;
}

// Empty, unparsable or non-object span text yields an empty object, so one bad span still lets the
// line be written.
json::Object parse_object(const std::string& text) {
    if (text.empty()) return {};
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) return {};
    return std::move(parsed->as_object());
}

// warn is spelled "warning" in JSON, unlike the text format.
void level_text(std::string& out, trace::Level level) {
    switch (level) {
        case trace::Level::trace: out += "trace"; return;
        case trace::Level::debug: out += "debug"; return;
        case trace::Level::info: out += "info"; return;
        case trace::Level::warn: out += "warning"; return;
        case trace::Level::error: out += "error"; return;
    }
}

// Moves one span's stored fields onto the line, either under its kind's label or into others keyed
// by span name.
void add_span(json::Object& line, json::Object& others, const trace::SpanView& span,
              const std::optional<std::string>& cloud_request_id) {
    json::Object fields = parse_object(span.stored);
    const trace::Metadata& metadata = span.record->metadata();
    const SpanKind* kind = span_kind(metadata);
    if (kind == nullptr) {
        // Two unknown spans with the same name share one key, and the later one overwrites the
        // earlier.
        others.insert_or_assign(std::string(metadata.name), std::move(fields));
        return;
    }
    // The prefix is stripped before the dropped keys are erased: for a step span, "workflow.run"
    // becomes "run" and is then removed.
    if (!kind->prefix.empty()) {
        json::Object renamed;
        for (json::Member& member : fields) {
            std::string_view key = member.key;
            if (key.starts_with(kind->prefix)) key.remove_prefix(kind->prefix.size());
            renamed.insert_or_assign(std::string(key), std::move(member.value));
        }
        fields = std::move(renamed);
    }
    for (std::string_view dropped : kind->dropped) {
        if (!dropped.empty()) fields.erase(dropped);
    }
    // Merging happens only if an object under the label is already on the line; otherwise the code
    // falls through and creates that object itself.
    if (kind->label != kind->span_name) {
        if (json::Value* existing = line.find(kind->label); existing != nullptr && existing->is_object()) {
            for (json::Member& member : fields) {
                existing->as_object().insert_or_assign(std::move(member.key), std::move(member.value));
            }
            return;
        }
    }
    json::Object object;
    // The kind's name field is moved out and written first as "name"; for example, a queue span's
    // "job" field becomes "name".
    if (!kind->name_field.empty()) {
        if (auto name = fields.take(kind->name_field)) object.insert_or_assign("name", std::move(*name));
    }
    // For request spans, the id and cloud_request_id are placed ahead of the other fields, but
    // only when a cloud request id was given.
    if (kind->label == "request" && cloud_request_id) {
        if (auto id = fields.take("id")) object.insert_or_assign("id", std::move(*id));
        object.insert_or_assign("cloud_request_id", *cloud_request_id);
    }
    for (json::Member& member : fields) object.insert_or_assign(std::move(member.key), std::move(member.value));
    // Replaces any object already under this label, so the span processed last wins.
    line.insert_or_assign(std::string(kind->label), std::move(object));
}
}  // namespace

// Linear search of the table; returns nullptr when no entry matches both target and name.
const SpanKind* span_kind(const trace::Metadata& metadata) noexcept {
    for (const SpanKind& kind : kSpanKinds) {
        if (kind.target == metadata.target && kind.span_name == metadata.name) return &kind;
    }
    return nullptr;
}

// Serialises span fields as a JSON object with keys sorted by name through the map. Empty values
// and telemetry names are skipped. Stripping "r#" and skipping "log." apply only to debug-valued
// fields.
std::string json_fields(std::span<const trace::Field> fields) {
    std::map<std::string, json::Value> sorted;
    for (const trace::Field& field : fields) {
        if (std::holds_alternative<trace::Empty>(field.value)) continue;
        if (is_telemetry_field(field.name)) continue;
        std::string_view name = field.name;
        if (std::holds_alternative<trace::Debug>(field.value)) {
            if (name.starts_with("log.")) continue;
            name = strip_raw(name);
        }
        sorted.insert_or_assign(std::string(name), span_value(field.value));
    }
    json::Object object;
    object.reserve(sorted.size());
    // Inserted in the map's sorted key order.
    for (auto& [name, value] : sorted) object.insert_or_assign(name, std::move(value));
    return json::write(object);
}

// Merges newly recorded fields into a span's stored JSON text. New keys overwrite old ones:
// {"a":1} plus {"a":2,"b":3} gives a 2 and b 3. Returns false, leaving stored unchanged, when
// either side is not a parsable JSON object.
bool add_json_fields(std::string& stored, std::span<const trace::Field> fields) {
    std::string added = json_fields(fields);
    // Nothing survived filtering, so the stored text stays as it is.
    if (added == "{}") return true;
    if (stored.empty()) {
        stored = std::move(added);
        return true;
    }
    auto old_value = json::parse(stored);
    auto new_value = json::parse(added);
    if (!old_value || !new_value || !old_value->is_object() || !new_value->is_object()) return false;
    json::Object& merged = old_value->as_object();
    for (json::Member& member : new_value->as_object()) {
        merged.insert_or_assign(std::move(member.key), std::move(member.value));
    }
    stored = json::write(*old_value);
    return true;
}

// Appends exactly one JSON object and a line feed to out, without clearing out.
void json_line(const JsonLineInput& input, std::string& out) {
    const trace::Event& event = input.event;
    const bool is_report = event.metadata.target == "halvern::errors";
    json::Object fields = event_fields(event.fields);
    if (is_report) {
        // Error reports carry causes as JSON text; they are replaced by the parsed value, and a
        // string that fails to parse stays a string.
        if (json::Value* causes = fields.find("causes"); causes != nullptr && causes->is_string()) {
            if (auto parsed = json::parse(causes->as_string())) *causes = std::move(*parsed);
        }
    }
    // A missing message is written as an empty string, and take removes it from the fields so it
    // isn't written twice.
    json::Value message = fields.take("message").value_or(json::Value(""));
    json::Object error;
    if (is_report) {
        // take moves these keys out of fields, so they appear only under "error".
        for (std::string_view key : {"type", "location", "causes"}) {
            if (auto value = fields.take(key)) error.insert_or_assign(std::string(key), std::move(*value));
        }
    }
    std::string time;
    append_timestamp(time, input.now);
    std::string level;
    level_text(level, event.metadata.level);

    json::Object line;
    line.insert_or_assign("time", std::move(time));
    line.insert_or_assign("level", std::move(level));
    line.insert_or_assign("message", std::move(message));
    line.insert_or_assign("target", std::string(event.metadata.target));
    if (!error.empty()) line.insert_or_assign("error", std::move(error));
    json::Object others;
    // Spans are applied in input order, which decides both merging into an existing label and
    // which span overwrites another.
    for (const trace::SpanView& span : input.spans) add_span(line, others, span, input.cloud_request_id);
    if (!others.empty()) line.insert_or_assign("spans", std::move(others));
    if (!fields.empty()) line.insert_or_assign("fields", std::move(fields));
    // Repeated context keys keep the last value.
    if (!input.context.empty()) {
        json::Object context;
        for (const ContextValue& value : input.context) {
            context.insert_or_assign(value.first, value.second);
        }
        line.insert_or_assign("context", std::move(context));
    }
    json::write_to(out, line);
    out += '\n';
}

}  // namespace halvern::foundation::logging
