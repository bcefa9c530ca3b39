/*
 * Sends email through Resend's HTTP API. The JSON body is written by hand with `BodyWriter`, so
 * attachments' base64 goes straight into the text without building a JSON value. The request is a
 * POST to "{base_url}/emails" with a bearer key and the email's id as the "Idempotency-Key". A
 * non-2xx answer becomes a `Rejection` (status 500) holding Resend's "message", and a 2xx body is
 * read as `Created` for the provider id. A `Template` option converts from an object or a
 * one-element array.
 */
#include <halvern/mail/resend.hpp>

#include <halvern/crypt/base64.hpp>
#include <halvern/http/client/error.hpp>
#include <halvern/http/client/pending.hpp>
#include <halvern/http/client/response.hpp>
#include <halvern/http/client/service.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/json/write.hpp>
#include <halvern/mail/email.hpp>
#include <halvern/queue/delivery.hpp>

#include <fmt/format.h>

namespace halvern::mail::resend {
namespace {

const http::client::Client& resend_client() {
    // Built once on first use and shared by every send in the process.
    static const http::client::Client client = http::client::Client::for_integrations();
    return client;
}

// Appends the members one by one, so the attachments' base64 goes straight into the body text.
class BodyWriter {
public:
    void member(std::string_view key, const json::Value& value) {
        key_(key);
        json::write_to(out_, value);
    }
    void text(std::string_view key, std::string_view value) {
        key_(key);
        json::write_string(out_, value);
    }
    // Each address is written in its display form as a JSON string.
    void addresses(std::string_view key, const std::vector<address::Address>& list) {
        key_(key);
        out_ += '[';
        for (std::size_t index = 0; index < list.size(); ++index) {
            if (index > 0) out_ += ',';
            json::write_string(out_, list[index].display());
        }
        out_ += ']';
    }
    // After `key`, the caller appends exactly one JSON value here directly.
    std::string& raw() noexcept { return out_; }
    void key(std::string_view key) { key_(key); }
    // A writer with no members gives just "}"; `body` always writes "from" first.
    std::string finish() && {
        out_ += '}';
        return std::move(out_);
    }

private:
    // The first key opens the object and later ones add a comma: "from" then "to" gives
    // {"from":…,"to":…}.
    void key_(std::string_view key) {
        out_ += first_ ? '{' : ',';
        first_ = false;
        json::write_string(out_, key);
        out_ += ':';
    }

    std::string out_;
    bool first_ = true;
};

json::Value headers_object(const std::vector<email::Pair>& headers) {
    json::Object object;
    // For a repeated header name, the later value wins.
    for (const email::Pair& header : headers) object.insert_or_assign(header.name, json::Value(header.value));
    return json::Value(std::move(object));
}

// Each tag becomes {"name","value"}; repeats are kept.
json::Value tags_array(const std::vector<email::Pair>& tags) {
    json::Array array;
    array.reserve(tags.size());
    for (const email::Pair& tag : tags) {
        array.push_back(json::Value(json::Object{{"name", json::Value(tag.name)}, {"value", json::Value(tag.value)}}));
    }
    return json::Value(std::move(array));
}

task::Task<Result<>> write_attachments(BodyWriter& body, const std::vector<attachment::Attachment>& attachments) {
    body.key("attachments");
    std::string& out = body.raw();
    out += '[';
    for (std::size_t index = 0; index < attachments.size(); ++index) {
        const attachment::Attachment& item = attachments[index];
        if (index > 0) out += ',';
        out += "{\"filename\":";
        json::write_string(out, item.file_name());
        out += ",\"content_type\":";
        json::write_string(out, item.content_type());
        // URL attachments are sent as "path" for Resend to fetch; others are read into base64
        // "content".
        if (auto url = item.url()) {
            out += ",\"path\":";
            json::write_string(out, *url);
        } else {
            // `bytes` gives each attachment its own `kLimit` budget.
            auto reading = item.bytes();
            Result<attachment::Bytes> bytes = co_await std::move(reading);
            if (!bytes) co_return std::unexpected(std::move(bytes).error());
            out += ",\"content\":\"";
            // Reserves the base64 length, ceil(n/3)*4, plus slack: 10 bytes need 16 characters.
            out.reserve(out.size() + ((*bytes)->size() + 2) / 3 * 4 + 64);
            crypt::base64::encode_to(out, **bytes);
            out += '"';
        }
        // "content_id" is written only when one is set.
        if (item.content_id()) {
            out += ",\"content_id\":";
            json::write_string(out, *item.content_id());
        }
        out += '}';
    }
    out += ']';
    co_return Result<>{};
}

// Resend's "message" when the body is JSON with one, else the whole body.
std::string rejection_message(const http::client::Response& response) {
    // A body that isn't JSON, or has no string "message", is used whole.
    if (auto parsed = json::parse(response.body()); parsed) {
        if (const json::Object* object = parsed->if_object()) {
            if (const json::Value* text = object->find("message"); text != nullptr && text->if_string() != nullptr) {
                return *text->if_string();
            }
        }
    }
    return response.text();
}

error::Error resend_rejection(http::client::Response response) {
    std::string message = rejection_message(response);
    // The status comes from the response itself.
    return error::Error::make_with_status(
        500, queue::delivery::Rejection::make("Resend", "email", http::client::error::Error::status(std::move(response)),
                                              std::move(message)));
}

}  // namespace

// Optional members are omitted when empty. The attachments are written before the template check,
// so a template conflict is reported only after they are read.
task::Task<Result<std::string>> ResendTransport::body(const email::Email& email) {
    BodyWriter body;
    body.text("from", email.from().display());
    body.addresses("to", email.to());
    if (!email.cc().empty()) body.addresses("cc", email.cc());
    if (!email.bcc().empty()) body.addresses("bcc", email.bcc());
    if (!email.reply_to().empty()) body.addresses("reply_to", email.reply_to());
    if (!email.subject().empty()) body.text("subject", email.subject());
    if (email.html()) body.text("html", *email.html());
    if (email.text()) body.text("text", *email.text());
    if (!email.headers().empty()) body.member("headers", headers_object(email.headers()));
    if (!email.tags().empty()) body.member("tags", tags_array(email.tags()));
    if (!email.attachments().empty()) {
        auto writing = write_attachments(body, email.attachments());
        Result<> written = co_await std::move(writing);
        if (!written) co_return std::unexpected(std::move(written).error());
    }
    Result<std::optional<Template>> chosen = email.option<Template>();
    if (!chosen) co_return std::unexpected(std::move(chosen).error());
    if (*chosen) {
        // The template supplies the body, so one with `html` or `text` set is refused.
        if (email.html() || email.text()) {
            co_return std::unexpected(error::Error::msg(
                "a Resend template supplies the email's body, so the message can't set `html` or `text`"));
        }
        json::Expected<json::Value> written = json::to_json(**chosen);
        body.member("template", *written);
    }
    Result<std::optional<Topic>> topic = email.option<Topic>();
    if (!topic) co_return std::unexpected(std::move(topic).error());
    if (*topic) body.text("topic_id", (*topic)->id);
    co_return std::move(body).finish();
}

task::Task<Result<transport::SentMail>> ResendTransport::send(const email::Email& email) const {
    // A missing key fails before any attachment is read.
    if (settings_.api_key.empty()) {
        co_return std::unexpected(error::Error::msg("the Resend mailer has no API key; set `RESEND_API_KEY`"));
    }
    auto building = body(email);
    Result<std::string> text = co_await std::move(building);
    if (!text) co_return std::unexpected(std::move(text).error());
    std::string_view base = settings_.base_url;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    auto sending = resend_client()
                       .post(fmt::format("{}/emails", base))
                       .bearer_token(settings_.api_key)
                       .header("Idempotency-Key", email.id())
                       .body(std::move(*text), "application/json")
                       .timeout(settings_.timeout)
                       .send();
    http::client::Result<http::client::Response> response = co_await std::move(sending);
    // No answer at all gets the context "couldn't send the email to Resend".
    if (!response) {
        co_return std::unexpected(error::Error::make(std::move(response).error()).context("couldn't send the email to Resend"));
    }
    if (!response->successful()) co_return std::unexpected(resend_rejection(std::move(*response)));
    http::client::Result<Created> created = response->json<Created>();
    // A 2xx answer whose body isn't `Created` is an error even though Resend took the email.
    if (!created) co_return std::unexpected(error::Error::make(std::move(created).error()));
    co_return transport::SentMail{std::move(created->id)};
}

}  // namespace halvern::mail::resend

namespace halvern::json {

namespace {
// The wire form of a template: {"id", "variables"}, or the array of both.
struct TemplateShape {
    std::string id;
    std::optional<Object> variables;
    static constexpr std::string_view json_name = "Template";
    static constexpr auto json_fields() {
        return std::tuple{field("id", &TemplateShape::id), field("variables", &TemplateShape::variables)};
    }
};
}  // namespace

Expected<Value> Convert<mail::resend::Template>::to_json(const mail::resend::Template& value) {
    Object object{{"id", Value(value.id)}};
    // Empty variables are left out.
    if (!value.variables.empty()) object.insert_or_assign("variables", Value(value.variables));
    return Value(std::move(object));
}

Expected<mail::resend::Template> Convert<mail::resend::Template>::from_json(const Value& value) {
    Expected<TemplateShape> shape = [&] {
        // A one-element array is padded with null, so ["tmpl"] reads as ["tmpl", null] with no
        // variables, which become an empty object.
        if (const Array* array = value.if_array(); array != nullptr && array->size() == 1) {
            return Convert<TemplateShape>::from_json(Value(Array{(*array)[0], Value()}));
        }
        return Convert<TemplateShape>::from_json(value);
    }();
    if (!shape) return std::unexpected(std::move(shape).error());
    return mail::resend::Template{std::move(shape->id), shape->variables ? std::move(*shape->variables) : Object()};
}

}  // namespace halvern::json
