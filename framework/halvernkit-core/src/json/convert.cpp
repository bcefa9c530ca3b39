/*
 * Converts JSON values into C++ integers, doubles, booleans, strings and containers. A wrong kind
 * is reported as a type error, and a number out of range as a value error. An error found in a
 * value parsed from text can be placed back at its line and column in that text.
 */
#include <halvern/json/convert.hpp>
#include <halvern/json/record.hpp>

#include "json/locate.hpp"
#include "json/text_position.hpp"

#include <fmt/format.h>

#include <cmath>

namespace halvern::json {

namespace detail {

// A number with a fraction or exponent is refused by `to_int64`, so it fails here like an
// out-of-range integer: as a value error, not a type error. The message names the range, e.g. "an
// integer from -128 to 127".
Expected<std::int64_t> read_signed(const Value& value, std::int64_t min, std::int64_t max) {
    std::string expected = fmt::format("an integer from {} to {}", min, max);
    const Number* number = value.if_number();
    if (number == nullptr) return std::unexpected(Error::invalid_type(value, expected));
    std::optional<std::int64_t> read = number->to_int64();
    if (!read || *read < min || *read > max) {
        return std::unexpected(Error::invalid_value(value, expected));
    }
    return *read;
}

Expected<std::uint64_t> read_unsigned(const Value& value, std::uint64_t max) {
    std::string expected = fmt::format("an integer from 0 to {}", max);
    const Number* number = value.if_number();
    if (number == nullptr) return std::unexpected(Error::invalid_type(value, expected));
    // `to_uint64` refuses a leading minus, so -1 is a value error here, not a type error.
    std::optional<std::uint64_t> read = number->to_uint64();
    if (!read || *read > max) return std::unexpected(Error::invalid_value(value, expected));
    return *read;
}

Expected<double> read_double(const Value& value, double max) {
    const Number* number = value.if_number();
    if (number == nullptr) return std::unexpected(Error::invalid_type(value, "a number"));
    std::optional<double> read = number->to_double();
    // The magnitude is checked, so one bound covers both signs: with max 3.4e38, both 1e39 and
    // -1e39 are refused.
    if (!read || std::fabs(*read) > max) {
        return std::unexpected(Error::invalid_value(value, "a number in the floating-point range"));
    }
    return *read;
}

std::string record_length_text(std::string_view name, std::size_t count) {
    // Pluralises the count: 1 gives "struct Point with 1 element", and 2 gives "struct Point with
    // 2 elements".
    return fmt::format("struct {} with {} element{}", name, count, count == 1 ? "" : "s");
}

Error place_in_text(std::string_view text, Error error) {
    // When the path leads nowhere in `text`, the error comes back without a position.
    if (std::optional<std::size_t> offset = locate(text, error.path_steps())) {
        TextPosition position = text_position(text, *offset);
        error.set_position(position.line, position.column);
    }
    return error;
}

Expected<Value> float_to_json(std::optional<Number> number) {
    // `Number::from` gives none for NaN and infinities, which JSON can't hold.
    if (!number) return std::unexpected(Error::custom("not a JSON number"));
    return Value(std::move(*number));
}

}  // namespace detail

Expected<Object> Convert<Object>::from_json(const Value& value) {
    // Each conversion below copies the held value of the matching kind; any other kind is a type
    // error that names what was found.
    if (const Object* object = value.if_object()) return *object;
    return std::unexpected(Error::invalid_type(value, "an object"));
}

Expected<Array> Convert<Array>::from_json(const Value& value) {
    if (const Array* array = value.if_array()) return *array;
    return std::unexpected(Error::invalid_type(value, "an array"));
}

Expected<Number> Convert<Number>::from_json(const Value& value) {
    if (const Number* number = value.if_number()) return *number;
    return std::unexpected(Error::invalid_type(value, "a number"));
}

Expected<bool> Convert<bool>::from_json(const Value& value) {
    if (const bool* flag = value.if_bool()) return *flag;
    return std::unexpected(Error::invalid_type(value, "a boolean"));
}

Expected<std::string> Convert<std::string>::from_json(const Value& value) {
    if (const std::string* text = value.if_string()) return *text;
    return std::unexpected(Error::invalid_type(value, "a string"));
}

}  // namespace halvern::json
