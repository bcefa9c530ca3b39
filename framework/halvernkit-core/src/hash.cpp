/*
 * Checks the shape of bcrypt hashes without computing any. The prefix alone says whether a text is
 * bcrypt. A full check of length, two-digit cost and alphabet yields the cost, and that cost
 * decides whether a hash must be redone. A password is also read from a JSON string.
 */
#include <halvern/hash.hpp>

#include <halvern/json/value.hpp>
#include <halvern/str/ascii.hpp>

#include <algorithm>
#include <array>

namespace halvern::hash {
namespace {

constexpr std::array<std::string_view, 3> kPrefixes{"$2y$", "$2b$", "$2a$"};
constexpr std::size_t kHashLength = 60;

bool is_bcrypt_base64(char c) noexcept { return c == '.' || c == '/' || str::ascii::is_alphanumeric(c); }

}  // namespace

void format_debug(std::string& out, const PasswordTooLong&) { out += "PasswordTooLong"; }

void format_debug(std::string& out, const PasswordContainsNul&) { out += "PasswordContainsNul"; }

bool is_bcrypt(std::string_view text) noexcept {
    return std::any_of(kPrefixes.begin(), kPrefixes.end(),
                       [text](std::string_view prefix) { return text.starts_with(prefix); });
}

std::optional<std::uint32_t> hash_cost(std::string_view hash) noexcept {
    if (hash.size() != kHashLength || !is_bcrypt(hash)) return std::nullopt;
    // The cost is the two digits after the four-character prefix, followed by '$'. For example,
    // "$2b$12$" plus 53 alphabet characters gives 12, and any other length or character gives
    // none.
    if (!str::ascii::is_digit(hash[4]) || !str::ascii::is_digit(hash[5]) || hash[6] != '$') return std::nullopt;
    const std::string_view rest = hash.substr(7);
    if (!std::all_of(rest.begin(), rest.end(), is_bcrypt_base64)) return std::nullopt;
    return static_cast<std::uint32_t>((hash[4] - '0') * 10 + (hash[5] - '0'));
}

bool needs_rehash(std::string_view hash, std::uint32_t rounds) noexcept {
    const auto cost = hash_cost(hash);
    // A text that isn't well-formed bcrypt needs rehashing, as does any cost other than `rounds`,
    // whether lower or higher.
    return !cost || *cost != rounds;
}

}  // namespace halvern::hash

namespace halvern::json {

Expected<hash::Password> Convert<hash::Password>::from_json(const Value& value) {
    const std::string* text = value.if_string();
    if (text == nullptr) return std::unexpected(Error::invalid_type(value, hash::Password::kExpected));
    return hash::Password(*text);
}

}  // namespace halvern::json
