/*
 * Reads the bcrypt round count from BCRYPT_ROUNDS: parse_rounds reads the text as an unsigned
 * 32-bit number, then validate_rounds checks it lies in the inclusive range kMinRounds to
 * kMaxRounds. When read_with yields no value, the round count Hashing starts with stays.
 */
#include <halvern/config/hashing.hpp>


#include <fmt/format.h>

namespace halvern::config::hashing {

std::expected<std::uint32_t, std::string> validate_rounds(std::uint32_t rounds) {
    if (rounds < kMinRounds || rounds > kMaxRounds)
        return std::unexpected(
            fmt::format("bcrypt's rounds must be between {} and {}, not {}", kMinRounds, kMaxRounds, rounds));
    return rounds;
}

std::expected<std::uint32_t, std::string> parse_rounds(std::string_view text) {
    auto rounds = env::parse_u32(text);
    // A parse failure is passed on unchanged, so the range check runs only on a number that
    // parsed.
    if (!rounds) return rounds;
    return validate_rounds(*rounds);
}

Hashing Hashing::from_env(env::Reading& env) {
    Hashing hashing;
    if (auto rounds = env::read_with(env, "BCRYPT_ROUNDS", parse_rounds)) hashing.rounds = *rounds;
    return hashing;
}

}  // namespace halvern::config::hashing
