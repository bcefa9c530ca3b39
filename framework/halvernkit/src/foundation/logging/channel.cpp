/*
 * Decides which trace records a log channel takes and turns them into lines. A span's fields are
 * formatted as JSON or text when it opens and appended to when fields are recorded later. Each
 * event becomes one line built from the channel's sources (clock, context values, cloud request id
 * or report marker) and is handed to the non-blocking writer.
 */
#include <halvern/foundation/logging/channel.hpp>
#include <halvern/foundation/logging/json_line.hpp>
#include <halvern/foundation/logging/text_fields.hpp>

#include <array>
#include <cstdlib>
#include <cstring>

namespace halvern::foundation::logging {

namespace {
constexpr std::array<std::string_view, 6> kUntracedTargets{
    "halvern::db", "halvern::cache", "halvern::redis", "halvern::mail", "halvern::sms", "halvern::untraced"};
}

// Only spans are checked: an event at one of these targets still goes on to the filter.
bool is_untraced_span(const trace::Metadata& metadata) noexcept {
    if (!metadata.is_span()) return false;
    for (std::string_view target : kUntracedTargets) {
        if (metadata.target == target) return true;
    }
    return false;
}

bool use_colours(bool is_terminal) {
    // A non-empty NO_COLOR turns colours off first; a set FORCE_COLOR then turns them on unless it
    // is exactly "0", so an empty FORCE_COLOR turns them on; only with neither does the terminal
    // decide.
    if (const char* no_color = std::getenv("NO_COLOR"); no_color != nullptr && *no_color != '\0') return false;
    if (const char* force = std::getenv("FORCE_COLOR"); force != nullptr) return std::strcmp(force, "0") != 0;
    return is_terminal;
}

ChannelLayer::ChannelLayer(Format format, trace::Filter filter, TextSettings text,
                           NonBlockingWriter writer, LineSources sources)
    : format_(format),
      filter_(std::move(filter)),
      text_(text),
      writer_(std::move(writer)),
      sources_(std::move(sources)) {}

bool ChannelLayer::enabled(const trace::Metadata& metadata) const {
    if (is_untraced_span(metadata)) return false;
    if (filter_.enabled(metadata.level, metadata.target)) return true;
    // A span the filter refuses is still taken when span_kind returns a kind for it.
    return metadata.is_span() && span_kind(metadata) != nullptr;
}

void ChannelLayer::on_new_span(const trace::SpanRecord&, const trace::Fields& fields, std::string& stored) {
    if (format_ == Format::json) {
        stored = json_fields(fields);
    } else {
        text_fields(stored, fields, text_.colours);
    }
}

void ChannelLayer::on_record(const trace::SpanRecord&, std::span<const trace::Field> fields, std::string& stored) {
    if (format_ == Format::json) {
        add_json_fields(stored, fields);
        return;
    }
    std::string added;
    // A record whose text formats to nothing leaves the stored fields as they were; otherwise the
    // new text is joined to it by one space.
    if (!text_fields(added, fields, text_.colours)) return;
    if (!stored.empty()) stored += ' ';
    stored += added;
}

void ChannelLayer::on_event(const trace::Event& event, const std::vector<trace::SpanView>& spans) {
    // Each source is optional: without now the system clock is used, and a missing context, cloud
    // id or marker source leaves that part empty or false.
    auto now = sources_.now ? sources_.now() : std::chrono::system_clock::now();
    std::vector<ContextValue> context;
    if (sources_.context_values) context = sources_.context_values();
    std::string line;
    if (format_ == Format::json) {
        std::optional<std::string> cloud_id;
        if (sources_.cloud_request_id) cloud_id = sources_.cloud_request_id();
        json_line(JsonLineInput{event, spans, now, context, std::move(cloud_id)}, line);
    } else {
        bool marker = sources_.report_marker && sources_.report_marker();
        text_line(text_, LineInput{event, spans, now, context, marker}, line);
    }
    // An empty line is never passed to the writer.
    if (!line.empty()) writer_.write(std::move(line));
}

}  // namespace halvern::foundation::logging
