/*
 * Holds decimal numbers exactly as a sign, a digit string and a base-10 exponent, the value being
 * ±digits × 10^exponent. parse normalises every input by moving leading and trailing zeros out of
 * the digits and into the exponent, so "1.50", "15e-1" and "0.15E1" all become digits "15" with
 * exponent -1, and zero loses its sign. Comparison, hashing and is_multiple_of work directly on
 * that form, and the text, decoded-value and double constructors all go through parse.
 */
#include <halvern/str/ascii.hpp>
#include <halvern/validation/numeric.hpp>

#include <halvern/validation/decoded.hpp>
#include <halvern/validation/field_value.hpp>

#include "hashing.hpp"

#include <boost/multiprecision/cpp_int.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace halvern::validation::numeric {

namespace {

using BigInt = boost::multiprecision::cpp_int;

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) noexcept {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// Expects only ASCII digits, which parse guarantees for digits_.
BigInt to_big(std::string_view digits) {
    BigInt value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
}

}  // namespace

// Accepts optional surrounding spaces, a sign, digits, an optional fraction and an optional
// exponent: ".5" and "5." pass; "", ".", "+" and "1e" fail, as does anything trailing.
std::optional<Numeric> Numeric::parse(std::string_view text) {
    text = trim(text);
    Numeric result;
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) result.negative_ = text[at++] == '-';
    std::string digits;
    std::size_t whole = 0;
    std::size_t fraction = 0;
    while (at < text.size() && str::ascii::is_digit(text[at])) {
        digits += text[at++];
        ++whole;
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && str::ascii::is_digit(text[at])) {
            digits += text[at++];
            ++fraction;
        }
    }
    if (whole == 0 && fraction == 0) return std::nullopt;
    __int128 exponent = 0;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        bool negative = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
        std::size_t start = at;
        while (at < text.size() && str::ascii::is_digit(text[at])) {
            exponent = exponent * 10 + (text[at++] - '0');
            // The check runs after each digit, so an exponent beyond int64 fails before the
            // 128-bit value could overflow.
            if (exponent > std::numeric_limits<std::int64_t>::max()) return std::nullopt;
        }
        if (at == start) return std::nullopt;
        if (negative) exponent = -exponent;
    }
    if (at != text.size()) return std::nullopt;
    // For "12.340e2": digits "12340", and fraction 3 turns exponent 2 into -1; the one trailing
    // zero then moves it back to 0, leaving digits "1234".
    exponent -= static_cast<__int128>(fraction);
    std::size_t first = digits.find_first_not_of('0');
    // All zeros, such as "-0.00", yield zero with the sign cleared, so it equals "0".
    if (first == std::string::npos) {
        result.negative_ = false;
        return result;
    }
    std::size_t last = digits.find_last_not_of('0');
    exponent += static_cast<__int128>(digits.size() - 1 - last);
    if (exponent > std::numeric_limits<std::int64_t>::max() || exponent < std::numeric_limits<std::int64_t>::min()) {
        return std::nullopt;
    }
    result.digits_ = digits.substr(first, last - first + 1);
    result.exponent_ = static_cast<std::int64_t>(exponent);
    return result;
}

// JSON numbers are parsed from their source text, so no precision is lost to a double.
std::optional<Numeric> Numeric::from_decoded(const decoded::Decoded& value) {
    if (const json::Number* number = value.if_number()) return parse(number->text());
    if (const std::string* text = value.if_string()) return parse(*text);
    return std::nullopt;
}

// Goes through the shortest round-trip text, so 0.1 becomes digits "1" with exponent -1 rather
// than its binary expansion.
std::optional<Numeric> Numeric::from_double(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    std::array<char, 64> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (error != std::errc()) return std::nullopt;
    return parse(std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data())));
}

std::strong_ordering operator<=>(const Numeric& a, const Numeric& b) noexcept {
    if (a.is_zero() || b.is_zero()) {
        if (a.is_zero() && b.is_zero()) return std::strong_ordering::equal;
        if (a.is_zero()) return b.negative_ ? std::strong_ordering::greater : std::strong_ordering::less;
        return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    if (a.negative_ != b.negative_) return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
    // Magnitudes: the position of the leading digit first, then the digits themselves.
    __int128 lead_a = static_cast<__int128>(a.exponent_) + static_cast<__int128>(a.digits_.size());
    __int128 lead_b = static_cast<__int128>(b.exponent_) + static_cast<__int128>(b.digits_.size());
    std::strong_ordering magnitude = std::strong_ordering::equal;
    if (lead_a != lead_b) {
        magnitude = lead_a < lead_b ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
        int compared = a.digits_.compare(b.digits_);
        magnitude = compared < 0 ? std::strong_ordering::less
                    : compared > 0 ? std::strong_ordering::greater
                                   : std::strong_ordering::equal;
    }
    // For two negatives the larger magnitude is the smaller value.
    if (!a.negative_) return magnitude;
    return magnitude == std::strong_ordering::less      ? std::strong_ordering::greater
           : magnitude == std::strong_ordering::greater ? std::strong_ordering::less
                                                        : std::strong_ordering::equal;
}

// With value D·10^e and divisor d·10^f, a zero divisor never divides, and zero is a multiple of
// any other divisor.
bool Numeric::is_multiple_of(const Numeric& divisor) const {
    if (divisor.is_zero()) return false;
    if (is_zero()) return true;
    if (exponent_ < divisor.exponent_) {
        // The divisor's digits scaled up must fit inside the value's digits at least once.
        __int128 shift = static_cast<__int128>(divisor.exponent_) - exponent_;
        // d·10^shift then has more digits than D, so it exceeds D, and a nonzero D can't be a
        // multiple of it.
        if (shift + static_cast<__int128>(divisor.digits_.size()) > static_cast<__int128>(digits_.size())) return false;
        BigInt scaled = to_big(divisor.digits_);
        for (__int128 i = 0; i < shift; ++i) scaled *= 10;
        return to_big(digits_) % scaled == 0;
    }
    // With e ≥ f the test is D·10^(e-f) mod d, with powm keeping the power reduced mod d. For 1.5
    // against 0.25: 15 mod 25 = 15, 10^1 mod 25 = 10, and 150 mod 25 = 0, so the result is true.
    BigInt modulus = to_big(divisor.digits_);
    BigInt remainder = to_big(digits_) % modulus;
    if (remainder == 0) return true;
    BigInt power = boost::multiprecision::powm(BigInt(10), BigInt(exponent_ - divisor.exponent_), modulus);
    return (remainder * power) % modulus == 0;
}

// Null once the exponent's size or the digit count passes 1024, which caps the text length. With
// digits "15": exponent 2 gives "1500", -1 gives "1.5", -3 gives "0.015".
std::optional<std::string> Numeric::plain() const {
    if (is_zero()) return std::string("0");
    constexpr std::int64_t kLimit = 1024;
    if (exponent_ > kLimit || exponent_ < -kLimit || digits_.size() > static_cast<std::size_t>(kLimit)) {
        return std::nullopt;
    }
    std::string text = negative_ ? "-" : "";
    if (exponent_ >= 0) {
        text += digits_;
        text.append(static_cast<std::size_t>(exponent_), '0');
        return text;
    }
    auto fraction = static_cast<std::size_t>(-exponent_);
    if (fraction >= digits_.size()) {
        text += "0.";
        text.append(fraction - digits_.size(), '0');
        text += digits_;
    } else {
        text += digits_.substr(0, digits_.size() - fraction);
        text += '.';
        text += digits_.substr(digits_.size() - fraction);
    }
    return text;
}

std::optional<Numeric> Numeric::from_value(const FieldValue& value) { return value.numeric(); }

// Because parse normalises, equal values hash alike, including 0 and -0.
std::size_t Numeric::hash() const noexcept {
    hashing::Hasher hasher;
    hasher.write(negative_ ? 1 : 0);
    hasher.write(digits_);
    hasher.write(static_cast<std::uint64_t>(exponent_));
    return hasher.finish();
}

}  // namespace halvern::validation::numeric
