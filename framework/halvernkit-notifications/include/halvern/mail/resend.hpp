#pragma once

#include <halvern/config/mail.hpp>
#include <halvern/json/convert.hpp>
#include <halvern/json/record.hpp>
#include <halvern/json/value.hpp>
#include <halvern/mail/transport.hpp>

#include <string>
#include <string_view>
#include <tuple>

// The Resend e-mail API as a mail transport: one POST to "/emails" a send, keyed by the e-mail's id.
namespace halvern::mail::resend {

/// The option "resend.template": the template that supplies the body, with its variables.
/// JSON: {"id", "variables"} ("variables" left out when empty), or [id] or [id, variables].
struct Template {
    std::string id;
    json::Object variables;
    static constexpr std::string_view option_key = "resend.template";
    bool operator==(const Template&) const = default;
};

/// The option "resend.topic".
struct Topic {
    std::string id;
    static constexpr std::string_view option_key = "resend.topic";
    static constexpr std::string_view json_name = "Topic";
    static constexpr auto json_fields() { return std::tuple{json::field("id", &Topic::id)}; }
    bool operator==(const Topic&) const = default;
};

/// Resend's answer to an accepted e-mail.
struct Created {
    std::string id;
    static constexpr std::string_view json_name = "Created";
    static constexpr auto json_fields() { return std::tuple{json::field("id", &Created::id)}; }
};

/// Sends through Resend with the mailer's settings. Every Resend transport shares one HTTP client,
/// built on the first send. A refused answer is a `queue::delivery::Rejection` (not marked refused:
/// the queue decides from its status).
class ResendTransport final : public transport::Transport {
public:
    explicit ResendTransport(config::mail::ResendSettings settings) : settings_(std::move(settings)) {}
    [[nodiscard]] task::Task<Result<transport::SentMail>> send(const email::Email& email) const override;

    /// The request body: from, to, cc, bcc, reply_to, subject, html, text, headers, tags,
    /// attachments (a URL as "path", other content read and base64-encoded), template, topic_id.
    [[nodiscard]] static task::Task<Result<std::string>> body(const email::Email& email);

private:
    config::mail::ResendSettings settings_;
};

}  // namespace halvern::mail::resend

template <>
struct halvern::json::Convert<halvern::mail::resend::Template> {
    static Expected<Value> to_json(const halvern::mail::resend::Template& value);
    static Expected<halvern::mail::resend::Template> from_json(const Value& value);
};
