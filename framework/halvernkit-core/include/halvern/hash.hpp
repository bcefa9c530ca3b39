#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace halvern::hash {

/// Whether `text` begins with "$2y$", "$2b$" or "$2a$".
[[nodiscard]] bool is_bcrypt_hash(std::string_view text) noexcept;

/// The cost of a stored bcrypt hash in the modular crypt form ("$2y$", "$2b$" or "$2a$", two
/// digits, "$", 53 characters of salt and digest); none for anything else.
[[nodiscard]] std::optional<std::uint32_t> hash_cost(std::string_view hash) noexcept;

/// Whether a stored hash must be made again with `rounds`: true unless its cost is read and equals
/// `rounds`. The bcrypt variants differ only in their prefix, so all three have their cost read.
[[nodiscard]] bool needs_rehash(std::string_view hash, std::uint32_t rounds) noexcept;

/// The bcrypt rounds of the current context's configuration; outside the application a panic
/// naming `caller`.
[[nodiscard]] std::uint32_t configured_rounds(std::string_view caller);

/// `needs_rehash` against the configured rounds.
[[nodiscard]] bool needs_rehash(std::string_view hash);

}  // namespace halvern::hash
