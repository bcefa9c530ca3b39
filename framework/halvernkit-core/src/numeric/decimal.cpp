/*
 * Checks decimal text: an optional sign, digits with at most one point, and an optional exponent
 * with its own sign. The text itself is kept as given. The errors tell malformed text apart from
 * an out-of-range exponent and from too many digits.
 */
#include <halvern/numeric/decimal.hpp>

#include <halvern/str/ascii.hpp>

#include <algorithm>
#include <charconv>

namespace halvern::numeric {
namespace {

bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return str::ascii::is_digit(c); });
}

std::string_view without_sign(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    return text;
}

}  // namespace

std::expected<Decimal, DecimalError> Decimal::parse(std::string_view text) {
    if (text.empty()) return std::unexpected(DecimalError::invalid);
    std::string_view body = without_sign(text);
    std::string_view mantissa = body;
    // The exponent is checked first, so an out-of-range exponent is reported even when the
    // mantissa is also malformed.
    if (auto e = body.find_first_of("eE"); e != std::string_view::npos) {
        mantissa = body.substr(0, e);
        std::string_view exponent = body.substr(e + 1);
        std::string_view digits = without_sign(exponent);
        // The exponent needs at least one digit after its optional sign, so "1e" and "1e+" are
        // invalid.
        if (digits.empty() || !all_digits(digits)) return std::unexpected(DecimalError::invalid);
        // from_chars takes a leading "-" but not a "+".
        std::string_view signed_text = exponent.front() == '+' ? exponent.substr(1) : exponent;
        std::int64_t value = 0;
        auto [end, failed] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
        // The digits are already checked, so a from_chars failure here can only be overflow, and
        // it is reported as out of range too.
        if (failed != std::errc{} || end != signed_text.data() + signed_text.size() || value < -kMaxExponent ||
            value > kMaxExponent) {
            return std::unexpected(DecimalError::exponent_out_of_range);
        }
    }
    std::string_view integer = mantissa;
    std::string_view fraction;
    if (auto point = mantissa.find('.'); point != std::string_view::npos) {
        integer = mantissa.substr(0, point);
        fraction = mantissa.substr(point + 1);
        if (fraction.find('.') != std::string_view::npos) return std::unexpected(DecimalError::invalid);
    }
    // "." alone is invalid, while "5." and ".5" pass with one side empty.
    if (integer.empty() && fraction.empty()) return std::unexpected(DecimalError::invalid);
    if (!all_digits(integer) || !all_digits(fraction)) return std::unexpected(DecimalError::invalid);
    // Integer and fraction digits count together, leading zeros included.
    if (integer.size() + fraction.size() > kMaxDigits) return std::unexpected(DecimalError::too_many_digits);
    // Keeps the whole original text, sign and exponent included.
    return Decimal(std::string(text));
}

}  // namespace halvern::numeric
