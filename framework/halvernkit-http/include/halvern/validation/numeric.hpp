#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::validation::decoded {
class Decoded;
}
namespace halvern::validation {
class FieldValue;
}

// Exact readings of numeric input: a number is its significant digits, a sign and a power of ten,
// so 007, 7.000 and 0.7e1 are one value and no digit is lost to a float.
namespace halvern::validation::numeric {

class Numeric {
public:
    /// An optional sign, digits with at most one point (digits on at least one side) and an
    /// optional exponent that fits 64 bits; ASCII white space around it is allowed. None otherwise.
    [[nodiscard]] static std::optional<Numeric> parse(std::string_view text);
    /// A number node or a numeric text of the input; none for any other kind.
    [[nodiscard]] static std::optional<Numeric> from_decoded(const decoded::Decoded& value);
    /// Numbers of every kind, the text of text values and of input numbers and strings; none else.
    [[nodiscard]] static std::optional<Numeric> from_value(const FieldValue& value);
    /// The shortest decimal form of a finite double; none for infinities and NaN.
    [[nodiscard]] static std::optional<Numeric> from_double(double value);

    [[nodiscard]] bool is_zero() const noexcept { return digits_.empty(); }
    [[nodiscard]] bool is_negative() const noexcept { return negative_; }
    /// Whether this value is a whole multiple of `divisor` (signs ignored); a zero divisor never
    /// divides. Exact at any size: powers of ten are taken modulo the divisor, never built.
    [[nodiscard]] bool is_multiple_of(const Numeric& divisor) const;
    /// The value in plain decimal notation; none beyond 1024 digits or an exponent past 1024.
    [[nodiscard]] std::optional<std::string> plain() const;
    /// Feeds the sign, the digits and the exponent to a hash.
    [[nodiscard]] std::size_t hash() const noexcept;

    friend std::strong_ordering operator<=>(const Numeric& a, const Numeric& b) noexcept;
    friend bool operator==(const Numeric& a, const Numeric& b) noexcept = default;

private:
    bool negative_ = false;
    // Significant digits without leading or trailing zeros; empty for zero.
    std::string digits_;
    // The value is digits_ times ten to this power.
    std::int64_t exponent_ = 0;
};

/// A rule's numeric parameter as its author wrote it, with its exact reading.
struct NumericLimit {
    std::string text;
    std::optional<Numeric> value;

    [[nodiscard]] static NumericLimit of(std::string text) {
        auto value = Numeric::parse(text);
        return NumericLimit{std::move(text), std::move(value)};
    }
};

}  // namespace halvern::validation::numeric
