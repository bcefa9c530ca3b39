#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/convert.hpp>
#include <halvern/json/record.hpp>
#include <halvern/json/value.hpp>
#include <halvern/mail/address.hpp>
#include <halvern/mail/attachment.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

// The e-mail that mailers deliver, and its sealed form in queued jobs.
namespace halvern::mail::email {

using address::Address;
using attachment::Attachment;

/// A header or a tag: a name and a value. JSON: the array [name, value].
struct Pair {
    std::string name;
    std::string value;
    bool operator==(const Pair&) const = default;
};

/// What an e-mail is made of, in the order of its JSON form.
struct Parts {
    std::string id;
    Address from;
    std::vector<Address> reply_to;
    std::vector<Address> to;
    std::vector<Address> cc;
    std::vector<Address> bcc;
    std::string subject;
    std::optional<std::string> html;
    std::optional<std::string> text;
    std::vector<Attachment> attachments;
    std::vector<Pair> headers;
    std::vector<Pair> tags;
    /// Options that one transport reads, by dotted key ("resend.template").
    std::map<std::string, json::Value> options;

    static constexpr std::string_view json_name = "Email";
    static constexpr auto json_fields() {
        return std::tuple{json::field("id", &Parts::id),           json::field("from", &Parts::from),
                          json::field("reply_to", &Parts::reply_to), json::field("to", &Parts::to),
                          json::field("cc", &Parts::cc),           json::field("bcc", &Parts::bcc),
                          json::field("subject", &Parts::subject), json::field("html", &Parts::html),
                          json::field("text", &Parts::text),       json::field("attachments", &Parts::attachments),
                          json::field("headers", &Parts::headers), json::field("tags", &Parts::tags),
                          json::field("options", &Parts::options)};
    }
    bool operator==(const Parts&) const = default;
};

/// A transport option: a record type with `static constexpr std::string_view option_key`.
template <class T>
concept TransportOption = json::Readable<T> && requires {
    { T::option_key } -> std::convertible_to<std::string_view>;
};

/// One e-mail, unchanged once made (the mail layer only resolves its attachments before a send).
/// Its JSON form is its parts' object, or their array of thirteen values.
class Email {
public:
    Email() = default;
    explicit Email(Parts parts) : parts_(std::move(parts)) {}

    /// The e-mail inside a sealed payload. A payload that doesn't decrypt gives the encrypter's
    /// error; plaintext that isn't an e-mail gives "Could not decrypt the data.".
    [[nodiscard]] static Result<Email> open(std::string_view payload,
                                            std::source_location location = std::source_location::current());
    /// The sealed payload of the e-mail, which `open` reads back.
    [[nodiscard]] Result<std::string> seal(std::source_location location = std::source_location::current()) const;

    /// The option `T` when the e-mail carries its key; a stored value that isn't a `T` is
    /// "couldn't read the transport option `{}`: {}" (500).
    template <TransportOption T>
    [[nodiscard]] Result<std::optional<T>> option() const {
        auto found = parts_.options.find(std::string(T::option_key));
        if (found == parts_.options.end()) return std::optional<T>();
        json::Expected<T> read = json::from_json<T>(found->second);
        if (!read) return std::unexpected(option_failed(T::option_key, std::move(read).error()));
        return std::optional<T>(std::move(*read));
    }

    [[nodiscard]] const std::string& id() const noexcept { return parts_.id; }
    [[nodiscard]] const Address& from() const noexcept { return parts_.from; }
    [[nodiscard]] const std::vector<Address>& reply_to() const noexcept { return parts_.reply_to; }
    [[nodiscard]] const std::vector<Address>& to() const noexcept { return parts_.to; }
    [[nodiscard]] const std::vector<Address>& cc() const noexcept { return parts_.cc; }
    [[nodiscard]] const std::vector<Address>& bcc() const noexcept { return parts_.bcc; }
    [[nodiscard]] const std::string& subject() const noexcept { return parts_.subject; }
    [[nodiscard]] const std::optional<std::string>& html() const noexcept { return parts_.html; }
    [[nodiscard]] const std::optional<std::string>& text() const noexcept { return parts_.text; }
    [[nodiscard]] const std::vector<Attachment>& attachments() const noexcept { return parts_.attachments; }
    /// The attachments, for the mail layer to resolve before the send.
    [[nodiscard]] std::vector<Attachment>& attachments_to_resolve() noexcept { return parts_.attachments; }
    [[nodiscard]] const std::vector<Pair>& headers() const noexcept { return parts_.headers; }
    [[nodiscard]] const std::vector<Pair>& tags() const noexcept { return parts_.tags; }
    [[nodiscard]] const Parts& parts() const noexcept { return parts_; }

    /// The addresses of `to`, `cc` and `bcc` together (not `reply_to`).
    [[nodiscard]] std::int64_t recipient_count() const noexcept;

    bool operator==(const Email&) const = default;

private:
    static error::Error option_failed(std::string_view key, json::Error error);

    Parts parts_;
};

/// What an opened payload reads into: the e-mail, in its own JSON form.
struct Sealed {
    Email email;
};

}  // namespace halvern::mail::email

template <>
struct halvern::json::Convert<halvern::mail::email::Pair> {
    static Expected<Value> to_json(const halvern::mail::email::Pair& pair);
    static Expected<halvern::mail::email::Pair> from_json(const Value& value);
};

template <>
struct halvern::json::Convert<halvern::mail::email::Email> {
    static Expected<Value> to_json(const halvern::mail::email::Email& email);
    static Expected<halvern::mail::email::Email> from_json(const Value& value);
};

template <>
struct halvern::json::Convert<halvern::mail::email::Sealed> {
    static Expected<Value> to_json(const halvern::mail::email::Sealed& sealed);
    static Expected<halvern::mail::email::Sealed> from_json(const Value& value);
};
