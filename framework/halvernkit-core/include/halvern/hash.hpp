#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/error.hpp>
#include <halvern/task/task.hpp>

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

// Password hashing with bcrypt. Hashing and checking run on the runtime's blocking pool, never on
// a worker; the cost comes from the current context's configuration on every call.
namespace halvern::hash {

/// The most password bytes bcrypt uses.
inline constexpr std::size_t kMaxPasswordBytes = 72;

/// A plain password, as read from input. Readers that know its wrapper name treat the field as a
/// password (limited to 72 bytes); every other reader reads it as its inner text.
class Password {
public:
    /// The wrapper name the typed input reader recognises.
    static constexpr std::string_view kWrapperName = "__halvern_password";
    /// What a reader offered something other than text reports as expected.
    static constexpr std::string_view kExpected = "a password string";

    Password() = default;
    explicit Password(std::string text) noexcept : text_(std::move(text)) {}
    [[nodiscard]] const std::string& as_str() const noexcept { return text_; }

    friend bool operator==(const Password&, const Password&) = default;

private:
    std::string text_;
};
// The typed input reader of validation reads this type by its own specialisation (the C++ form
// of the wrapper name): it records the field as a password and limits it to 72 bytes.

/// A stored bcrypt hash: "$2y$", the two-digit cost, "$" and 53 characters of salt and digest
/// (60 ASCII characters) for hashes made here.
class PasswordHash {
public:
    /// A database column stores the hash text unchanged: values bind it as text, rows decode it
    /// from text.
    static constexpr bool kFromText = true;

    PasswordHash() = default;
    explicit PasswordHash(std::string text) noexcept : text_(std::move(text)) {}
    [[nodiscard]] const std::string& as_str() const noexcept { return text_; }

    friend bool operator==(const PasswordHash&, const PasswordHash&) = default;

private:
    std::string text_;
};

/// The error for a password of more than 72 bytes (HTTP status 422).
struct PasswordTooLong {};
void format_debug(std::string& out, const PasswordTooLong&);

/// The error for a password with a NUL byte (HTTP status 422): bcrypt reads the password up to
/// its first NUL, so the hash would also match every password that starts with the bytes before.
struct PasswordContainsNul {};
void format_debug(std::string& out, const PasswordContainsNul&);

/// Whether `text` begins with "$2y$", "$2b$" or "$2a$".
[[nodiscard]] bool is_bcrypt(std::string_view text) noexcept;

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
[[nodiscard]] bool needs_rehash(const PasswordHash& hash);

/// A new "$2y$" hash of `password` at the configured cost with 16 fresh random salt bytes.
/// More than 72 bytes is `PasswordTooLong` (422) and a NUL byte `PasswordContainsNul` (422), both
/// before any hashing; the random source's or bcrypt's failure is an error with the default
/// status. Suspends while the pool hashes.
[[nodiscard]] task::Task<Result<PasswordHash>> make(
    std::string password, std::source_location location = std::source_location::current());

/// Whether `password` matches the stored hash (only its first 72 bytes count). Never fails: no
/// hash, a text that isn't bcrypt, a malformed hash or a password with a NUL byte is false. An answer without a usable hash,
/// or for a hash of another cost, also waits for one hashing at the configured cost, so it takes
/// no less time than a real check.
[[nodiscard]] task::Task<bool> verify(std::string password, std::optional<PasswordHash> stored);

}  // namespace halvern::hash

namespace halvern::json {
class Value;
template <class T>
struct Convert;

/// A password reads from a JSON string; anything else expects "a password string".
template <>
struct Convert<hash::Password> {
    static Expected<hash::Password> from_json(const Value& value);
};
}  // namespace halvern::json

template <>
struct fmt::formatter<halvern::hash::PasswordTooLong> : fmt::formatter<std::string_view> {
    auto format(const halvern::hash::PasswordTooLong&, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format("The password may not be longer than 72 bytes.", ctx);
    }
};

template <>
struct fmt::formatter<halvern::hash::PasswordContainsNul> : fmt::formatter<std::string_view> {
    auto format(const halvern::hash::PasswordContainsNul&, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format("The password may not contain a NUL byte.", ctx);
    }
};
