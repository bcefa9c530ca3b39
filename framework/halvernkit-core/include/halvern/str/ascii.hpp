#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// ASCII character classes and case, for protocol words, configuration values and names that are
// ASCII by definition. Only A-Z, a-z and 0-9 are letters and digits, and every byte outside A-Z
// and a-z keeps its case, whatever the locale.
namespace halvern::str::ascii {

/// Whether `c` is an ASCII letter, A-Z or a-z.
[[nodiscard]] constexpr bool is_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

/// Whether `c` is an ASCII decimal digit, 0-9.
[[nodiscard]] constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

/// Whether `c` is an ASCII letter or decimal digit.
[[nodiscard]] constexpr bool is_alphanumeric(char c) noexcept { return is_letter(c) || is_digit(c); }

/// `c` lowered when it is an ASCII upper-case letter.
[[nodiscard]] constexpr char to_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// `c` raised when it is an ASCII lower-case letter.
[[nodiscard]] constexpr char to_upper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// `text` with its ASCII upper-case letters lowered.
[[nodiscard]] inline std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = to_lower(c);
    return out;
}

/// `text` with its ASCII lower-case letters raised.
[[nodiscard]] inline std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = to_upper(c);
    return out;
}

/// Whether `a` and `b` are equal once ASCII letters are lowered.
[[nodiscard]] constexpr bool iequals(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower(a[i]) != to_lower(b[i])) return false;
    }
    return true;
}

/// Whether `text` starts with `prefix`, ASCII letters compared without their case.
[[nodiscard]] constexpr bool istarts_with(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

}  // namespace halvern::str::ascii
