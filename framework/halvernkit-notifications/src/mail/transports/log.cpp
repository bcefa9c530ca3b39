/*
 * Holds two transports. The log mailer writes each e-mail's envelope, subject and attachment count
 * at INFO and its bodies at DEBUG. The SES placeholder fails every send.
 */
#include "mail/transports/transports.hpp"

#include <halvern/trace/subscriber.hpp>

#include <fmt/format.h>

namespace halvern::mail::transport {
namespace {

// Joins the addresses' display forms with ", ". An empty list gives an empty string, so an e-mail
// without Cc still logs the field.
std::string displayed_list(const std::vector<address::Address>& addresses) {
    std::string out;
    for (const address::Address& address : addresses) {
        if (!out.empty()) out += ", ";
        out += address.display();
    }
    return out;
}

}  // namespace

// The text body stays at DEBUG with the HTML one: "log" is the default mailer, and password-reset
// and verification links sit in texts.
task::Task<Result<SentMail>> LogTransport::send(const email::Email& email) const {
    trace::message(trace::Level::info, "halvern::mail", "Mail logged",
                   {{"id", email.id()},
                    {"from", email.from().display()},
                    {"to", displayed_list(email.to())},
                    {"cc", displayed_list(email.cc())},
                    {"bcc", displayed_list(email.bcc())},
                    {"subject", email.subject()},
                    {"attachments", static_cast<std::uint64_t>(email.attachments().size())}});
    if (email.text()) {
        trace::message(trace::Level::debug, "halvern::mail", "Mail logged text", {{"id", email.id()}, {"text", *email.text()}});
    }
    if (email.html()) {
        trace::message(trace::Level::debug, "halvern::mail", "Mail logged HTML", {{"id", email.id()}, {"html", *email.html()}});
    }
    // The result is an empty SentMail: the e-mail was only logged, so there is no provider id to
    // report.
    co_return SentMail{};
}

task::Task<Result<SentMail>> SesTransport::send(const email::Email&) const {
    // The send fails when it is attempted, not when the mailer is built. The error names the
    // mailer, so the log shows which configuration asked for SES.
    co_return std::unexpected(error::Error::msg(fmt::format("mailer `{}` needs the `ses` feature", mailer_)));
}

}  // namespace halvern::mail::transport
