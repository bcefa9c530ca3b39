/*
 * Keeps JSON numbers as their text and converts them on demand. Parsing checks the JSON grammar,
 * while integers and finite floats are written out as text. A read into a 64-bit integer or a
 * double succeeds only when the whole text converts. Keeping the text keeps every digit and the
 * integer-or-fraction form through a round trip.
 */
#include <halvern/json/number.hpp>

#include <halvern/str/ascii.hpp>

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <system_error>

namespace halvern::json {

namespace {


// -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool follows_grammar(std::string_view text) noexcept {
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto digits = [&] {
        std::size_t start = i;
        while (i < n && str::ascii::is_digit(text[i])) ++i;
        return i > start;
    };
    if (i < n && text[i] == '-') ++i;
    // A leading zero stands alone, so "012" stops after "0" and fails the final end check. A lone
    // "-" and "1." fail on missing digits.
    if (i < n && text[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < n && text[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == n;
}

// Shortest round-trip text, made recognisably fractional: "2" becomes "2.0" so that a float read
// back stays a float for readers that tell integers apart.
template <class Float>
std::optional<Number> from_float(Float value) {
    if (!std::isfinite(value)) return std::nullopt;
    std::string text = fmt::format("{}", value);
    // Text that already has a point or exponent is left as it is; 2.0 prints as "2" and becomes
    // "2.0".
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return Number::from_valid_text(text);
}

// Whether a number (text that follows the grammar) whose value lies outside the double range is
// nearer zero than the smallest double, rather than beyond the largest: the power of ten of its
// first significant digit is negative.
bool is_below_double_range(std::string_view text) noexcept {
    // The lead is the power of ten of the first significant digit: "123" gives 2 and "0.00456"
    // gives -3. Adding the exponent, "0.00456e-400" sums to -403, which is below the range, while
    // "123e400" sums to 402, which is above it.
    std::size_t i = text.front() == '-' ? 1 : 0;
    const std::size_t integer_start = i;
    while (i < text.size() && str::ascii::is_digit(text[i])) ++i;
    std::int64_t lead = 0;
    if (text[integer_start] != '0') {
        lead = static_cast<std::int64_t>(i - integer_start) - 1;
    } else if (i < text.size() && text[i] == '.') {
        std::size_t first = ++i;
        while (i < text.size() && text[i] == '0') ++i;
        lead = -static_cast<std::int64_t>(i - first) - 1;
        while (i < text.size() && str::ascii::is_digit(text[i])) ++i;
    }
    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        bool negative = text[++i] == '-';
        if (text[i] == '-' || text[i] == '+') ++i;
        // Saturates far beyond any double's range: only the sign of the sum below matters.
        for (; i < text.size(); ++i) {
            if (exponent < 1'000'000'000'000) exponent = exponent * 10 + (text[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    return lead + exponent < 0;
}

}  // namespace

Expected<Number> Number::parse(std::string_view text) {
    if (!follows_grammar(text)) return std::unexpected(Error(ErrorKind::syntax, "invalid number"));
    // The text is kept exactly as given, so "1.50" stays "1.50" and "-0" stays "-0".
    return Number(std::string(text));
}

Number Number::from_signed(std::int64_t value) { return Number(fmt::format_int(value).str()); }

Number Number::from_unsigned(std::uint64_t value) { return Number(fmt::format_int(value).str()); }

std::optional<Number> Number::from(double value) { return from_float(value); }

std::optional<Number> Number::from(float value) { return from_float(value); }

std::optional<Number> Number::from(long double value) { return from_float(value); }

bool Number::is_integer() const noexcept {
    // Any point or exponent makes the number non-integer, even "1.0" or "1e2".
    return text_.find_first_of(".eE") == std::string::npos;
}

std::optional<std::int64_t> Number::to_int64() const noexcept {
    // Only plain integer text in range reads: "1.0", "1e2" and "9223372036854775808" all give
    // none, because parsing stops early or overflows.
    std::int64_t value = 0;
    const char* end = text_.data() + text_.size();
    auto [ptr, ec] = std::from_chars(text_.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> Number::to_uint64() const noexcept {
    std::uint64_t value = 0;
    const char* end = text_.data() + text_.size();
    auto [ptr, ec] = std::from_chars(text_.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::optional<double> Number::to_double() const noexcept {
    double value = 0;
    const char* end = text_.data() + text_.size();
    auto [ptr, ec] = std::from_chars(text_.data(), end, value);
    // A value too small for a double becomes a signed zero instead of failing: "1e-400" gives 0.0
    // and "-1e-400" gives -0.0, while "1e400" still gives none.
    if (ec == std::errc::result_out_of_range && ptr == end && is_below_double_range(text_)) {
        return text_.front() == '-' ? -0.0 : 0.0;
    }
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

}  // namespace halvern::json
