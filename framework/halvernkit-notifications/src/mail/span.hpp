#pragma once

#include <halvern/mail/email.hpp>
#include <halvern/mail/transport.hpp>
#include <halvern/trace/span.hpp>

#include <string_view>

namespace halvern::mail::detail {

/// The span "mail" (DEBUG, `halvern::mail`) of one send through mailer `name`.
trace::Span mail_span(std::string_view name, std::string_view transport_name, const email::Email& email);

/// The outcome on the span: "error", or the provider's id.
void record_outcome(const trace::Span& span, const Result<transport::SentMail>& sent);

}  // namespace halvern::mail::detail
