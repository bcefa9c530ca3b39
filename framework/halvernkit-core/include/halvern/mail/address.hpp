#pragma once

#include <optional>
#include <string>

namespace halvern::mail::address {

/// One mail address with an optional display name. No check of the address's form is made.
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

    bool operator==(const Address&) const = default;
};

}  // namespace halvern::mail::address
