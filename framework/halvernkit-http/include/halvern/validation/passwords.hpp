#pragma once

#include <halvern/validation/messages.hpp>

#include <cstddef>
#include <optional>
#include <vector>

namespace halvern::validation {
class FieldValue;
}

// The password policy: lengths in characters and four optional requirements.
namespace halvern::validation::passwords {

struct PasswordRule {
    std::size_t min = 8;
    std::optional<std::size_t> max;
    bool letters = false;
    bool mixed_case = false;
    bool numbers = false;
    bool symbols = false;

    /// At least `count` characters (0 taken as 1), nothing else required.
    [[nodiscard]] static PasswordRule min_length(std::size_t count) noexcept {
        PasswordRule rule;
        rule.min = count == 0 ? 1 : count;
        return rule;
    }

    /// The failures of `value`, in order: "string" (plain) for a value without text; else
    /// "min_length", "max_length", then the unmet requirements (mixed case, letters, symbols,
    /// numbers).
    [[nodiscard]] std::vector<messages::RuleMessage> check(const FieldValue& value) const;

    friend bool operator==(const PasswordRule&, const PasswordRule&) = default;
};

}  // namespace halvern::validation::passwords
