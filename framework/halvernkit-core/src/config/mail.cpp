/*
 * Builds mail settings: the sender address and name, the chosen mailer, queue placement and a logo
 * URL from environment variables. It then stores resend and ses transports built from their own
 * variables in the mailers map, by name. MailTransport::as_str names the active alternative of its
 * variant, and a custom transport reports its own driver text.
 */
#include <halvern/config/mail.hpp>

namespace halvern::config::mail {

std::string_view MailTransport::as_str() const noexcept {
    struct Name {
        std::string_view operator()(const ResendSettings&) const { return "resend"; }
        std::string_view operator()(const SesSettings&) const { return "ses"; }
        std::string_view operator()(const LogTransport&) const { return "log"; }
        std::string_view operator()(const FailoverTransport&) const { return "failover"; }
        // A custom transport's name is its driver text, so it can be any string, including one of
        // the built-in names.
        std::string_view operator()(const CustomTransport& custom) const { return custom.driver; }
    };
    return std::visit(Name{}, kind);
}

// Four named transports; the failover entry holds the names resend and ses, which are keys of this
// same map.
std::map<std::string, MailTransport, std::less<>> Mail::default_mailers() {
    return {
        {"failover", {FailoverTransport{{"resend", "ses"}}}},
        {"log", {LogTransport{}}},
        {"resend", {ResendSettings{}}},
        {"ses", {SesSettings{}}},
    };
}

Mail Mail::from_env(env::Reading& env) {
    Mail mail;
    if (auto v = env::read_text(env, "MAIL_FROM_ADDRESS")) mail.from.email = std::move(*v);
    if (auto v = env::read_text(env, "MAIL_FROM_NAME")) mail.from.name = std::move(*v);
    else if (auto name = env::read_text(env, "APP_NAME")) mail.from.name = std::move(*name);
    if (auto v = env::read_text(env, "MAIL_MAILER")) mail.mailer = std::move(*v);
    if (auto v = env::read_text(env, "MAIL_QUEUE_CONNECTION")) mail.queue_connection = std::move(*v);
    if (auto v = env::read_text(env, "MAIL_QUEUE")) mail.queue = std::move(*v);
    if (auto v = env::read_text(env, "MAIL_LOGO_URL")) mail.logo_url = std::move(*v);

    ResendSettings resend;
    if (auto v = env::read_text(env, "RESEND_API_KEY")) resend.api_key = std::move(*v);
    // insert_or_assign replaces any entry already under the key, so these settings built from the
    // environment take its place.
    mail.mailers.insert_or_assign("resend", MailTransport{std::move(resend)});

    SesSettings ses;
    ses.credentials = AwsCredentials::from_env(env);
    // Assigned directly, so an absent variable leaves these fields with no value instead of
    // keeping an earlier one.
    ses.region = env::read_text(env, "AWS_DEFAULT_REGION");
    ses.endpoint = env::read_text(env, "AWS_ENDPOINT_URL_SESV2");
    ses.configuration_set = env::read_text(env, "SES_CONFIGURATION_SET");
    mail.mailers.insert_or_assign("ses", MailTransport{std::move(ses)});
    return mail;
}

}  // namespace halvern::config::mail
