/*
 * Sends an SMS through the configured driver and records the send in tracing. send takes the
 * driver name from the Sender variant and opens a debug span. It runs the Telnyx driver under that
 * span, or falls back to logging the message, and then either marks the error status or records
 * the provider's id. log_message is the log driver: it writes the addresses at info and the text
 * only at debug. senders_from_config checks that the default sender exists and that any SMS queue
 * connection is configured.
 */
#include <halvern/sms/sms.hpp>

#include <halvern/config/config.hpp>
#include <halvern/foundation/telemetry.hpp>
#include <halvern/sms/telnyx.hpp>
#include <halvern/trace/instrument.hpp>
#include <halvern/trace/span.hpp>
#include <halvern/trace/subscriber.hpp>

#include <fmt/format.h>

namespace halvern::sms {

namespace {

constexpr std::string_view kTarget = "halvern::sms";

// An absent text is left out of the event, which the log writes as no value.
trace::Value optional_text(const std::optional<std::string>& text) {
    if (!text) return trace::Empty{};
    return *text;
}

trace::Span open_sms_span(const std::string& name, std::string_view driver, const SmsMessage& message) {
    // When debug is off for this target, an empty span is returned and none of the fields below
    // are built.
    if (!trace::enabled(trace::Level::debug, kTarget)) return trace::Span();
    trace::Fields fields;
    fields.push_back(trace::Field("otel.name", "sms.send"));
    fields.push_back(trace::Field("otel.kind", "client"));
    // The status code and provider id start empty so they can be filled later by
    // record_error_status and span.record.
    fields.push_back(trace::Field("otel.status_code", trace::Value(trace::Empty{})));
    fields.push_back(trace::Field("sms.sender", name));
    fields.push_back(trace::Field("sms.driver", std::string(driver)));
    fields.push_back(trace::Field("sms.message.id", message.id()));
    fields.push_back(trace::Field("sms.provider.message_id", trace::Value(trace::Empty{})));
    return trace::span(trace::Level::debug, kTarget, "sms", std::move(fields));
}

task::Task<Result<SentSms>> run_driver(config::sms::Sender sender, SmsMessage message, trace::Span span) {
    // Any Sender other than TelnyxSender falls through to the log driver below.
    if (const auto* telnyx = std::get_if<config::sms::TelnyxSender>(&sender)) {
        auto sending = telnyx::send(*telnyx, std::move(message));
        auto instrumented = trace::instrument(span, std::move(sending));
        co_return co_await std::move(instrumented);
    }
    // Entering the span nests the log driver's events under it; the Telnyx path instead
    // instruments the send task with the span.
    trace::Entered entered(span);
    co_return log_message(message);
}

}  // namespace

task::Task<Result<SentSms>> send(std::string name, config::sms::Sender sender, SmsMessage message) {
    std::string_view driver = std::holds_alternative<config::sms::TelnyxSender>(sender) ? "telnyx" : "log";
    trace::Span span = open_sms_span(name, driver, message);
    // The id is copied before message is moved into run_driver, so the final event can still name
    // it.
    std::string id = message.id();
    auto running = run_driver(std::move(sender), std::move(message), span);
    Result<SentSms> sent = co_await std::move(running);
    if (!sent) {
        foundation::telemetry::record_error_status(span);
        co_return sent;
    }
    // Only a driver that returns an id fills this field; the log driver's SentSms{} carries none,
    // and the event then writes no value.
    if (sent->provider_message_id) span.record("sms.provider.message_id", *sent->provider_message_id);
    trace::Entered entered(span);
    trace::message(trace::Level::debug, kTarget, "SMS sent",
                   {{"sender", name}, {"id", id}, {"provider_id", optional_text(sent->provider_message_id)}});
    co_return sent;
}

SentSms log_message(const SmsMessage& message) {
    trace::message(trace::Level::info, kTarget, "SMS logged",
                   {{"id", message.id()}, {"from", optional_text(message.from())}, {"to", message.to()}});
    trace::message(trace::Level::debug, kTarget, "SMS logged text", {{"id", message.id()}, {"text", message.text()}});
    return SentSms{};
}

std::optional<std::string> senders_from_config(const config::Config& config) {
    const config::sms::Sms& sms = config.sms;
    // The default sender is checked first, so a config with both problems reports only the missing
    // default.
    if (!sms.senders.contains(sms.default_)) return fmt::format("default SMS sender `{}` isn't defined", sms.default_);
    if (sms.queue_connection && !config.queue.connections.contains(*sms.queue_connection)) {
        return fmt::format("SMS queue connection `{}` isn't configured", *sms.queue_connection);
    }
    // nullopt means the config passed; any returned string is the problem to report.
    return std::nullopt;
}

}  // namespace halvern::sms
