#pragma once

#include <halvern/json/error.hpp>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace halvern::json {

/// The integer types that JSON numbers convert from and to: every integral type except `bool` and
/// the character types, which stand for truth values and text rather than quantities.
template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
                  !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

/// A JSON number kept as the exact text it was read or made from, so that no digit is lost: a
/// 30-digit integer or "1.50" is written back exactly as it came. Two numbers are equal when their
/// texts are ("1.0" and "1.00" differ).
class Number {
public:
    /// "0".
    Number() : text_("0") {}

    /// The number written by `text`, which must follow the JSON number grammar exactly (no sign
    /// "+", no leading zeros, no blanks): "invalid number" otherwise.
    [[nodiscard]] static Expected<Number> parse(std::string_view text);
    /// For text already known to follow the grammar (the parser's tokens); unchecked.
    static Number from_valid_text(std::string_view text) { return Number(std::string(text)); }

    /// The decimal digits of an integer.
    template <Integer T>
    static Number from(T value) {
        if constexpr (std::is_signed_v<T>) {
            return from_signed(value);
        } else {
            return from_unsigned(value);
        }
    }
    /// The shortest text that reads back as the same value, with ".0" on whole values ("2.0",
    /// "1.5", "1e+30"); none for infinities and NaN, which JSON cannot write.
    static std::optional<Number> from(double value);
    static std::optional<Number> from(float value);
    static std::optional<Number> from(long double value);

    const std::string& text() const noexcept { return text_; }

    /// True when the text has neither a fraction nor an exponent.
    bool is_integer() const noexcept;
    /// The value when the text is an integer that fits; none otherwise ("1.0" gives none).
    std::optional<std::int64_t> to_int64() const noexcept;
    std::optional<std::uint64_t> to_uint64() const noexcept;
    /// The nearest double (zero, with the number's sign, for a value too small to tell from it);
    /// none when the value is beyond the double range.
    std::optional<double> to_double() const noexcept;

    friend bool operator==(const Number&, const Number&) = default;

private:
    explicit Number(std::string text) : text_(std::move(text)) {}
    static Number from_signed(std::int64_t value);
    static Number from_unsigned(std::uint64_t value);

    std::string text_;
};

}  // namespace halvern::json
