/*
 * Sends an SMS to Telnyx's messages API and turns its answers into results. send checks that the
 * sender has an API key and either a from number or a messaging profile. It then builds the JSON
 * body and posts it through one shared integration client, using the message id as the
 * Idempotency-Key. A transport failure becomes an error with context. A status that isn't
 * successful becomes a queue delivery Rejection that carries the provider's first error text,
 * marked refused for a 409 without code 10036. A successful answer is parsed as Created and yields
 * the provider's message id.
 */
#include <halvern/sms/telnyx.hpp>

#include <halvern/http/client/pending.hpp>
#include <halvern/http/client/service.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/queue/delivery.hpp>

namespace halvern::sms::telnyx {

namespace {

const http::client::Client& telnyx_client() {
    // A function-local static, so the client is built once on first use and shared by every send.
    static const http::client::Client client = http::client::Client::for_integrations();
    return client;
}

std::string messages_url(std::string_view base_url) {
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    return std::string(base_url) + "/v2/messages";
}

// Returns null for a missing body, a body that isn't an object, or an errors member that is absent
// or not an array, so callers need only one null check.
const json::Array* telnyx_errors(const json::Value* body) {
    if (body == nullptr) return nullptr;
    const json::Object* object = body->if_object();
    if (object == nullptr) return nullptr;
    const json::Value* errors = object->find("errors");
    return errors != nullptr ? errors->if_array() : nullptr;
}

// The first error's "detail", else its "title", when that is a string; else the whole body.
std::string rejection_message(const json::Value* body, const http::client::Response& response) {
    if (const json::Array* errors = telnyx_errors(body); errors != nullptr && !errors->empty()) {
        if (const json::Object* first = errors->front().if_object()) {
            const json::Value* chosen = first->find("detail");
            if (chosen == nullptr) chosen = first->find("title");
            if (chosen != nullptr && chosen->is_string()) return chosen->as_string();
        }
    }
    // Falls back to the raw response text when no usable message is found, which includes a body
    // that didn't parse.
    return response.text();
}

// Telnyx answers a 409 for a message it will never take, except with the code "10036" (as a
// string), which another try may pass.
bool is_refused_conflict(const json::Value* body, std::uint16_t status) {
    // Any status other than 409 is never marked refused here.
    if (status != 409) return false;
    if (const json::Array* errors = telnyx_errors(body)) {
        for (const json::Value& error : *errors) {
            const json::Object* object = error.if_object();
            const json::Value* code = object != nullptr ? object->find("code") : nullptr;
            if (code != nullptr && code->is_string() && code->as_string() == "10036") return false;
        }
    }
    // A 409 with no errors array, or whose errors all lack that code, is refused.
    return true;
}

error::Error rejection(const http::client::Response& response) {
    json::Expected<json::Value> body = json::parse(response.body());
    // A body that isn't JSON is passed on as null rather than making the rejection fail.
    const json::Value* parsed = body ? &*body : nullptr;
    auto made = queue::delivery::Rejection::make("Telnyx", "SMS", http::client::error::Error::status(response),
                                                 rejection_message(parsed, response));
    if (is_refused_conflict(parsed, response.status())) made = std::move(made).refused();
    // The rejection is wrapped with status 500, while the provider's own status is kept inside the
    // Rejection.
    return error::Error::make_with_status(500, std::move(made));
}

}  // namespace

task::Task<Result<SentSms>> send(config::sms::TelnyxSender settings, SmsMessage message) {
    // An empty key fails before any request is built.
    if (settings.api_key.empty()) {
        co_return std::unexpected(error::Error::msg("the Telnyx sender has no API key; set `TELNYX_KEY` or `TELNYX_API_KEY`"));
    }
    json::Object body{{"to", message.to()}, {"text", message.text()}};
    if (message.from()) body.insert_or_assign("from", *message.from());
    // This check runs before any request, so a sender with neither a from number nor a profile
    // never reaches the network.
    if (!settings.messaging_profile_id && !message.from()) {
        co_return std::unexpected(error::Error::msg(
            "the Telnyx sender needs a `from` number or a messaging profile; set `SMS_FROM` or "
            "`TELNYX_MESSAGING_PROFILE_ID`"));
    }
    if (settings.messaging_profile_id) body.insert_or_assign("messaging_profile_id", *settings.messaging_profile_id);
    auto request = telnyx_client()
                       .post(messages_url(settings.base_url))
                       .bearer_token(settings.api_key)
                       .header("Idempotency-Key", message.id())
                       .json(json::Value(std::move(body)))
                       .timeout(settings.timeout);
    auto sending = std::move(request).send();
    http::client::Result<http::client::Response> answer = co_await std::move(sending);
    if (!answer) {
        co_return std::unexpected(error::Error::make(std::move(answer).error()).context("couldn't send the SMS to Telnyx"));
    }
    // An unsuccessful answer is turned into a rejection built from its body and status.
    if (!answer->successful()) co_return std::unexpected(rejection(*answer));
    http::client::Result<Created> created = answer->json<Created>();
    // A successful answer whose body doesn't read as Created is still an error.
    if (!created) co_return std::unexpected(error::Error::make(std::move(created).error()));
    co_return SentSms{std::move(created->data.id)};
}

}  // namespace halvern::sms::telnyx
