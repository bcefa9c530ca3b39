// The typed readers of the environment and the parsers behind them.
#include <halvern/config/env.hpp>

#include <halvern/config/section.hpp>
#include <halvern/str/ascii.hpp>

#include "config/unicode.hpp"

#include <limits>

namespace halvern::config::env {
namespace {

// Accepts decimal digits only, with an optional leading `+`; a minus sign, blanks or separators
// fail as invalid digits.
template <class T>
std::expected<T, std::string> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
    // Digit by digit, so that of a bad digit and an overflow the one met first is reported.
    T value = 0;
    constexpr T kMax = std::numeric_limits<T>::max();
    // `12a` fails at `a`, while `999a` read as a uint8 fails with an overflow at the third digit,
    // before `a` is reached.
    for (char c : text) {
        if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
        const auto digit = static_cast<T>(c - '0');
        // The check runs before multiplying, so the value never wraps: for a uint8 with value 25
        // and digit 6, (255 - 6) / 10 is 24, so 256 is refused, while digit 5 gives 25 and 255
        // passes.
        if (value > (kMax - digit) / 10)
            return std::unexpected(std::string("number too large to fit in target type"));
        value = static_cast<T>(value * 10 + digit);
    }
    return value;
}

}  // namespace

std::string reason_text(const Problem& problem) { return fmt::format("{}", problem); }

void record_read_failure(Reading& env, std::string_view name, std::string_view value,
                         std::string_view reason) {
    // The message quotes both name and value, and record_invalid keeps only the first failure for
    // each name.
    env.record_invalid(name, fmt::format("`{}` is set to `{}`, which is invalid: {}", name, value, reason));
}

std::expected<bool, std::string> parse_bool(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    // Only the exact lowercase words are accepted here.
    return std::unexpected(std::string("provided string was not `true` or `false`"));
}

std::expected<std::uint8_t, std::string> parse_u8(std::string_view text) {
    return parse_unsigned<std::uint8_t>(text);
}
std::expected<std::uint16_t, std::string> parse_u16(std::string_view text) {
    return parse_unsigned<std::uint16_t>(text);
}
std::expected<std::uint32_t, std::string> parse_u32(std::string_view text) {
    return parse_unsigned<std::uint32_t>(text);
}
std::expected<std::uint64_t, std::string> parse_u64(std::string_view text) {
    return parse_unsigned<std::uint64_t>(text);
}

std::vector<std::string> comma_list(std::string_view text) {
    std::vector<std::string> items;
    while (true) {
        const auto comma = text.find(',');
        // Items are trimmed and empty ones dropped, so ` a, ,b,` gives `a` and `b`.
        const auto item = unicode::trim(text.substr(0, comma));
        if (!item.empty()) items.emplace_back(item);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return items;
}

std::expected<std::size_t, Problem> match_word(std::string_view value,
                                               std::span<const std::string_view> words,
                                               std::string_view accepted) {
    // Matching ignores ASCII case and returns the index of the first equal word; with no match,
    // the problem carries the value and the accepted description.
    for (std::size_t i = 0; i < words.size(); ++i)
        if (str::ascii::iequals(value, words[i])) return i;
    return std::unexpected(Problem{std::string(value), std::string(accepted)});
}

// This is a plain lookup: quotes are stripped and null-like words read as unset, and nothing is
// recorded as invalid.
std::optional<std::string> read_text(Reading& env, std::string_view name) { return lookup(env, name); }

std::optional<std::filesystem::path> read_path(Reading& env, std::string_view name) {
    auto value = lookup(env, name);
    if (!value) return std::nullopt;
    return std::filesystem::path(std::move(*value));
}

std::optional<std::vector<std::string>> read_comma_list(Reading& env, std::string_view name) {
    auto value = lookup(env, name);
    if (!value) return std::nullopt;
    // A set value made only of commas and blanks gives an empty list, not none.
    return comma_list(*value);
}

std::optional<bool> read_bool(Reading& env, std::string_view name) { return read_with(env, name, parse_bool); }
std::optional<std::uint8_t> read_u8(Reading& env, std::string_view name) { return read_with(env, name, parse_u8); }
std::optional<std::uint16_t> read_u16(Reading& env, std::string_view name) {
    return read_with(env, name, parse_u16);
}
std::optional<std::uint32_t> read_u32(Reading& env, std::string_view name) {
    return read_with(env, name, parse_u32);
}
std::optional<std::uint64_t> read_u64(Reading& env, std::string_view name) {
    return read_with(env, name, parse_u64);
}

std::optional<Seconds> read_seconds(Reading& env, std::string_view name) {
    // parse_duration gets a unit name and that unit's length in seconds, 1 here and 60 for
    // minutes, so both readers produce Seconds.
    return read_with(env, name, [](std::string_view text) { return section::parse_duration(text, "seconds", 1); });
}

std::optional<Seconds> read_minutes(Reading& env, std::string_view name) {
    return read_with(env, name, [](std::string_view text) { return section::parse_duration(text, "minutes", 60); });
}

}  // namespace halvern::config::env
