#pragma once

#include <cstddef>
#include <string_view>

// The English texts of failed validation rules, used when a failure carries no text of its own.
namespace halvern::validation::messages {

/// The text of a rule key that no table row names.
inline constexpr std::string_view kFallback = "The :attribute field is invalid.";

/// The default message of the rule `key` (exact, case-sensitive), else `kFallback`. The texts
/// hold placeholders (":attribute", ":min") that the message renderer fills in. Static storage.
[[nodiscard]] std::string_view default_message(std::string_view key) noexcept;

/// How many rule keys the table names.
[[nodiscard]] std::size_t message_count() noexcept;

}  // namespace halvern::validation::messages
