#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace halvern::numeric {

/// Why a text is not an acceptable decimal.
enum class DecimalError : std::uint8_t { invalid, exponent_out_of_range, too_many_digits };

/// A decimal number kept as its text, which passed `parse`: an optional sign, digits with at most
/// one point (digits on at least one side), an optional exponent of -1000..1000, at most 1024
/// digits in all. No whitespace anywhere.
class Decimal {
public:
    static constexpr std::size_t kMaxDigits = 1024;
    static constexpr std::int64_t kMaxExponent = 1000;

    /// The text as a decimal, or the first check it fails. Pure and thread-safe.
    [[nodiscard]] static std::expected<Decimal, DecimalError> parse(std::string_view text);

    const std::string& text() const noexcept { return text_; }
    friend bool operator==(const Decimal&, const Decimal&) = default;

private:
    explicit Decimal(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace halvern::numeric

/// "invalid decimal", "decimal exponent out of range" or "decimal exceeds maximum digit count".
template <>
struct fmt::formatter<halvern::numeric::DecimalError> : fmt::formatter<std::string_view> {
    auto format(halvern::numeric::DecimalError error, fmt::format_context& ctx) const {
        using halvern::numeric::DecimalError;
        std::string_view text = error == DecimalError::invalid                 ? "invalid decimal"
                                : error == DecimalError::exponent_out_of_range ? "decimal exponent out of range"
                                                                               : "decimal exceeds maximum digit count";
        return fmt::formatter<std::string_view>::format(text, ctx);
    }
};

template <>
struct fmt::formatter<halvern::numeric::Decimal> : fmt::formatter<std::string_view> {
    auto format(const halvern::numeric::Decimal& decimal, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(decimal.text(), ctx);
    }
};
