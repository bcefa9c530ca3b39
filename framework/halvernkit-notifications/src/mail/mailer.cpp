/*
 * Sends one email through a mailer inside a DEBUG span "mail". Before the transport is called,
 * every attachment except URL links is read into bytes against one budget of `attachment::kLimit`
 * shared by the whole email. The outcome is recorded on the span, and a success is logged at DEBUG
 * as "Mail sent" with the mailer, id and any provider id.
 */
#include <halvern/mail/mailer.hpp>

#include "mail/span.hpp"

#include <halvern/foundation/telemetry.hpp>
#include <halvern/trace/instrument.hpp>
#include <halvern/trace/subscriber.hpp>

namespace halvern::mail {
namespace detail {

trace::Span mail_span(std::string_view name, std::string_view transport_name, const email::Email& email) {
    // When DEBUG is off for `halvern::mail`, no fields are built and an empty span is returned.
    if (!trace::enabled(trace::Level::debug, "halvern::mail")) return trace::Span();
    trace::Fields fields;
    fields.push_back(trace::Field("otel.name", "mail.send"));
    fields.push_back(trace::Field("otel.kind", "client"));
    // Declared empty so `record_outcome` can fill them in after the send.
    fields.push_back(trace::Field("otel.status_code", trace::Value(trace::Empty{})));
    fields.push_back(trace::Field("mail.mailer", std::string(name)));
    fields.push_back(trace::Field("mail.transport", std::string(transport_name)));
    fields.push_back(trace::Field("mail.message.id", email.id()));
    fields.push_back(trace::Field("mail.recipients", email.recipient_count()));
    fields.push_back(trace::Field("mail.provider.message_id", trace::Value(trace::Empty{})));
    return trace::span(trace::Level::debug, "halvern::mail", "mail", std::move(fields));
}

// A failure marks the span's status as error; a success records the provider id only when there is
// one.
void record_outcome(const trace::Span& span, const Result<transport::SentMail>& sent) {
    if (!sent) {
        foundation::telemetry::record_error_status(span);
    } else if (sent->provider_message_id) {
        span.record("mail.provider.message_id", *sent->provider_message_id);
    }
}

}  // namespace detail

namespace {

task::Task<Result<transport::SentMail>> resolve_and_send(std::shared_ptr<const transport::Transport> transport,
                                                        std::shared_ptr<const std::string> mailer, email::Email email,
                                                        trace::Span span) {
    // One budget for all attachments, so their combined size is capped, not each one.
    std::uint64_t budget = attachment::kLimit;
    Result<transport::SentMail> sent;
    for (attachment::Attachment& item : email.attachments_to_resolve()) {
        auto resolving = item.resolve(budget);
        Result<> resolved = co_await std::move(resolving);
        // The first failing attachment stops resolution and the transport is never called.
        if (!resolved) {
            sent = std::unexpected(std::move(resolved).error());
            break;
        }
    }
    if (sent) {
        auto sending = transport->send(email);
        sent = co_await std::move(sending);
    }
    // Runs for both a failed resolution and a failed send.
    detail::record_outcome(span, sent);
    if (sent) {
        trace::Fields fields{{"mailer", *mailer}, {"id", email.id()}};
        if (sent->provider_message_id) fields.push_back(trace::Field("provider_id", *sent->provider_message_id));
        trace::message(trace::Level::debug, "halvern::mail", "Mail sent", std::move(fields));
    }
    co_return sent;
}

}  // namespace

task::Task<Result<transport::SentMail>> Mailer::send(email::Email email) const {
    trace::Span span = detail::mail_span(*name_, *transport_name_, email);
    // The span both instruments the task and is passed in, so the outcome is recorded on the same
    // span.
    auto sending = trace::instrument(span, resolve_and_send(transport_, name_, std::move(email), span));
    co_return co_await std::move(sending);
}

}  // namespace halvern::mail
