#pragma once

#include <halvern/config/logging.hpp>
#include <halvern/foundation/logging/text_line.hpp>
#include <halvern/foundation/logging/writer.hpp>
#include <halvern/trace/filter.hpp>
#include <halvern/trace/layer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvern::foundation::logging {

/// Where a line's surroundings come from: the clock, the current context's visible values, the
/// calling thread's error-report marker and the current request's hosted-platform request id.
/// Each may be left empty; the defaults are the system clock and "none".
struct LineSources {
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<std::vector<ContextValue>()> context_values;
    std::function<bool()> report_marker;
    std::function<std::optional<std::string>()> cloud_request_id;
};

/// Spans of these targets are kept by no channel: "halvern::db", "halvern::cache",
/// "halvern::redis", "halvern::mail", "halvern::sms", "halvern::untraced".
bool is_untraced_span(const trace::Metadata& metadata) noexcept;

/// Whether a console channel writes colours: never with a non-empty `NO_COLOR`; with
/// `FORCE_COLOR` unless it is "0"; otherwise when the stream is a terminal.
bool use_colours(bool is_terminal);

/// One channel's formatting layer: its level filter (known span kinds always pass, untraced
/// spans never), its line format and its writer.
class ChannelLayer final : public trace::Layer {
public:
    enum class Format { text, json };

    ChannelLayer(Format format, trace::Filter filter, TextSettings text, NonBlockingWriter writer,
                 LineSources sources);

    bool enabled(const trace::Metadata& metadata) const override;
    std::optional<trace::Level> max_level_hint() const override { return filter_.max_level(); }
    bool stores_on_demand() const override { return true; }
    void on_new_span(const trace::SpanRecord& span, const trace::Fields& fields,
                     std::string& stored) override;
    void on_record(const trace::SpanRecord& span, std::span<const trace::Field> fields,
                   std::string& stored) override;
    void on_event(const trace::Event& event, const std::vector<trace::SpanView>& spans) override;

private:
    Format format_;
    trace::Filter filter_;
    TextSettings text_;
    NonBlockingWriter writer_;
    LineSources sources_;
};

/// A channel's writer: the sink wrapped in a non-blocking writer, whether it writes colours,
/// and the guard that flushes it.
struct ChannelWriter {
    NonBlockingWriter writer;
    bool colours;
    WriterGuard guard;
};

/// What the channels are built from besides the logging section.
struct ChannelContext {
    std::filesystem::path base_path = ".";
    bool local_environment = false;
    std::string cloud_socket_address;
    LineSources sources;
};

}  // namespace halvern::foundation::logging
