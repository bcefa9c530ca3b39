#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace halvern::trace {

/// A field declared when its span opened but not recorded yet (`otel.status_code` until failure).
struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
};

/// A value recorded through its debug form: formatters print `text` as given.
struct Debug {
    std::string text;
    friend bool operator==(const Debug&, const Debug&) = default;
};

/// An error recorded as a field: its message and the messages of its sources, in chain order.
struct ErrorValue {
    std::string message;
    std::vector<std::string> sources;
    friend bool operator==(const ErrorValue&, const ErrorValue&) = default;
};

/// Raw bytes.
struct Bytes {
    std::vector<std::uint8_t> data;
    friend bool operator==(const Bytes&, const Bytes&) = default;
};

using Int128 = __int128;
using UInt128 = unsigned __int128;

/// One field value. Text is `std::string`; the numeric kinds keep their width so formatters can
/// apply the rules for 64- and 128-bit integers.
using Value = std::variant<Empty, std::string, std::int64_t, std::uint64_t, Int128, UInt128, double,
                           bool, Bytes, Debug, ErrorValue>;

/// Maps C++ values onto `Value` without surprises: bool stays bool, signed integers widen to
/// int64, unsigned to uint64, floating point to double, anything string-like to text.
template <class T>
Value to_value(T&& value) {
    using D = std::remove_cvref_t<T>;
    if constexpr (std::same_as<D, Value>) {
        return std::forward<T>(value);
    } else if constexpr (std::same_as<D, bool>) {
        return Value(std::in_place_type<bool>, value);
    } else if constexpr (std::same_as<D, Int128> || std::same_as<D, UInt128>) {
        return Value(std::in_place_type<D>, value);
    } else if constexpr (std::signed_integral<D>) {
        return Value(std::in_place_type<std::int64_t>, value);
    } else if constexpr (std::unsigned_integral<D>) {
        return Value(std::in_place_type<std::uint64_t>, value);
    } else if constexpr (std::floating_point<D>) {
        return Value(std::in_place_type<double>, static_cast<double>(value));
    } else if constexpr (std::same_as<D, std::string>) {
        return Value(std::in_place_type<std::string>, std::forward<T>(value));
    } else if constexpr (std::convertible_to<T, std::string_view>) {
        return Value(std::in_place_type<std::string>, std::string_view(value));
    } else {
        return Value(std::forward<T>(value));
    }
}

/// A field's name. Names are fixed where fields are made (string literals in practice), so a
/// name is a view of text with static storage: naming a field copies and allocates nothing. The
/// constructors run at compile time, which keeps the text of a temporary string out.
class FieldName {
public:
    consteval FieldName(const char* text) : text_(text) {}
    consteval FieldName(std::string_view text) : text_(text) {}

    constexpr std::string_view view() const noexcept { return text_; }

private:
    std::string_view text_;
};

/// One named field of a span or event.
struct Field {
    std::string_view name;  ///< static text (see `FieldName`)
    Value value;

    Field(FieldName field_name, Value field_value) : name(field_name.view()), value(std::move(field_value)) {}
    template <class T>
        requires(!std::same_as<std::remove_cvref_t<T>, Value>)
    Field(FieldName field_name, T&& field_value)
        : name(field_name.view()), value(to_value(std::forward<T>(field_value))) {}
};

using Fields = std::vector<Field>;

/// The field's value when it is text, else nullptr.
const std::string* text_of(const Value& value) noexcept;

/// A value's debug text: what formatters print for non-text kinds (42, 1.5, true, Some(3)).
std::string debug_text(const Value& value);

}  // namespace halvern::trace
