/*
 * Opens and seals an email's encrypted payload, counts its recipients, and converts it to and from
 * JSON. A `Pair` is a two-string array, an `Email` is the JSON of its parts, and a `Sealed` is the
 * JSON of its email, so opening decrypts straight into those parts.
 */
#include <halvern/mail/email.hpp>

#include <halvern/crypt/decrypt.hpp>
#include <halvern/notification/seal.hpp>

#include <fmt/format.h>

#include <limits>

namespace halvern::mail::email {

// Decryption and parse errors are returned unchanged.
Result<Email> Email::open(std::string_view payload, std::source_location location) {
    Result<Sealed> sealed = crypt::decrypt<Sealed>(payload, location);
    if (!sealed) return std::unexpected(std::move(sealed).error());
    return std::move(sealed->email);
}

Result<std::string> Email::seal(std::source_location location) const { return notification::seal(parts_, location); }

// To, cc and bcc are summed and clamped to the largest `int64_t`, so the conversion can't wrap
// negative.
std::int64_t Email::recipient_count() const noexcept {
    const std::size_t count = parts_.to.size() + parts_.cc.size() + parts_.bcc.size();
    constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(count > kMax ? kMax : count);
}

// Option errors carry status 500 and name the option's key.
error::Error Email::option_failed(std::string_view key, json::Error error) {
    return error::Error::make_with_status(500, std::move(error)).context(fmt::format("couldn't read the transport option `{}`", key));
}

}  // namespace halvern::mail::email

namespace halvern::json {

using mail::email::Email;
using mail::email::Pair;
using mail::email::Parts;
using mail::email::Sealed;

Expected<Value> Convert<Pair>::to_json(const Pair& pair) { return Value(Array{Value(pair.name), Value(pair.value)}); }

// Needs exactly two strings; an error is marked with the failing element's index, so ["X-Tag", 5]
// fails at element 1.
Expected<Pair> Convert<Pair>::from_json(const Value& value) {
    const Array* array = value.if_array();
    if (array == nullptr) return std::unexpected(Error::invalid_type(value, "a tuple of size 2"));
    if (array->size() != 2) return std::unexpected(Error::invalid_length(array->size(), "a tuple of size 2"));
    Pair pair;
    for (std::size_t index = 0; index < 2; ++index) {
        Expected<std::string> text = Convert<std::string>::from_json((*array)[index]);
        if (!text) return std::unexpected(std::move(text).error().in_element(index));
        (index == 0 ? pair.name : pair.value) = std::move(*text);
    }
    return pair;
}

Expected<Value> Convert<Email>::to_json(const Email& email) { return Convert<Parts>::to_json(email.parts()); }

Expected<Email> Convert<Email>::from_json(const Value& value) {
    Expected<Parts> parts = Convert<Parts>::from_json(value);
    if (!parts) return std::unexpected(std::move(parts).error());
    return Email(std::move(*parts));
}

Expected<Value> Convert<Sealed>::to_json(const Sealed& sealed) { return Convert<Email>::to_json(sealed.email); }

Expected<Sealed> Convert<Sealed>::from_json(const Value& value) {
    Expected<Email> email = Convert<Email>::from_json(value);
    if (!email) return std::unexpected(std::move(email).error());
    return Sealed{std::move(*email)};
}

}  // namespace halvern::json
