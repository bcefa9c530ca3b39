/*
 * Sends an e-mail through a failover mailer's members in order and returns the first success. Each
 * attempt runs in its own mail span, which records the attempt's outcome. A failure is logged as a
 * warning before the next member is tried, and the last member's error is what the caller gets.
 */
#include "mail/transports/transports.hpp"

#include "mail/span.hpp"

#include <halvern/foundation/telemetry.hpp>
#include <halvern/panic.hpp>
#include <halvern/trace/instrument.hpp>
#include <halvern/trace/subscriber.hpp>

namespace halvern::mail::transport {

task::Task<Result<SentMail>> FailoverTransport::send(const email::Email& email) const {
    // With at least one member, a loop that never returns has always set last, so the dereference
    // at the end holds.
    if (members_.empty()) panic("a failover mailer has at least one mailer");
    std::optional<error::Error> last;
    for (const Mailer& member : members_) {
        // The failover mailer's own send has resolved the attachments already.
        trace::Span span = detail::mail_span(member.name(), member.transport_name(), email);
        auto sending = trace::instrument(span, member.transport()->send(email));
        Result<SentMail> sent = co_await std::move(sending);
        detail::record_outcome(span, sent);
        if (sent) co_return sent;
        foundation::telemetry::record_error(sent.error(), [&](trace::Value error) {
            trace::message(trace::Level::warn, "halvern::mail", "Mailer failed, trying the next one",
                           {{"failover", mailer_}, {"mailer", member.name()}, {"error", std::move(error)}});
        });
        last = std::move(sent).error();
    }
    co_return std::unexpected(std::move(*last));
}

}  // namespace halvern::mail::transport
