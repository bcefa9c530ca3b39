#pragma once

#include <halvern/json/record.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace halvern::mail::address {

/// One mail address with an optional display name. No check of the address's form is made. Its
/// JSON form is an object with "email" and "name" (string or null); errors call it "struct Address".
struct Address {
    std::string email;
    std::optional<std::string> name;

    Address() = default;
    explicit Address(std::string email) : email(std::move(email)) {}

    /// The same address with its name replaced.
    [[nodiscard]] Address with_name(std::string new_name) const& {
        Address copy = *this;
        copy.name = std::move(new_name);
        return copy;
    }
    [[nodiscard]] Address with_name(std::string new_name) && {
        name = std::move(new_name);
        return std::move(*this);
    }

    /// The address as a message header writes it: the e-mail alone without a name; "Name <email>"
    /// when every character of the name is a letter, a digit, a space or one of
    /// "!#$%&'*+-/=?^_`{|}~"; otherwise the name in double quotes with its backslashes and quotes
    /// escaped, then " <email>".
    [[nodiscard]] std::string display() const;

    static constexpr std::string_view json_name = "Address";
    static constexpr auto json_fields() {
        return std::tuple{json::field("email", &Address::email), json::field("name", &Address::name)};
    }

    bool operator==(const Address&) const = default;
};

}  // namespace halvern::mail::address
