/*
 * Builds JSON errors. Each one carries a kind, a message naming the offending value, a path from
 * the root to that value and, when known, a line and column. `text` joins these parts into one
 * line.
 */
#include <halvern/json/error.hpp>
#include <halvern/json/value.hpp>
#include <halvern/json/write.hpp>

#include <fmt/format.h>

namespace halvern::json {

namespace {

// How a value is named in type errors: its kind, with the value itself for scalars.
std::string describe(const Value& value) {
    // Scalars show their value: a number by its original text, and a string as quoted JSON with
    // escapes. For example: "invalid type: number `1.5`, expected a string".
    switch (value.kind()) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return value.as_bool() ? "boolean `true`" : "boolean `false`";
        case Kind::number:
            return fmt::format("number `{}`", value.as_number().text());
        case Kind::string: {
            std::string text = "string ";
            write_string(text, value.as_string());
            return text;
        }
        case Kind::array:
            return "array";
        case Kind::object:
            return "object";
    }
    return {};
}

}  // namespace

Error Error::at_position(ErrorKind kind, std::string message, std::size_t line,
                         std::size_t column) {
    Error error(kind, std::move(message));
    error.line_ = line;
    error.column_ = column;
    return error;
}

Error Error::invalid_type(const Value& value, std::string_view expected) {
    return {ErrorKind::data, fmt::format("invalid type: {}, expected {}", describe(value), expected)};
}

Error Error::invalid_value(const Value& value, std::string_view expected) {
    return {ErrorKind::data,
            fmt::format("invalid value: {}, expected {}", describe(value), expected)};
}

Error Error::invalid_length(std::size_t length, std::string_view expected) {
    return {ErrorKind::data, fmt::format("invalid length {}, expected {}", length, expected)};
}

Error Error::missing_field(std::string_view name) {
    return {ErrorKind::data, fmt::format("missing field `{}`", name)};
}

Error Error::duplicate_field(std::string_view name) {
    return {ErrorKind::data, fmt::format("duplicate field `{}`", name)};
}

Error& Error::in_member(std::string_view key) & {
    // Steps are prepended as the error travels outward: in_element(2) and then in_member("items")
    // give the path items[2].
    path_.insert(path_.begin(), PathStep(std::string(key)));
    return *this;
}

Error& Error::in_element(std::size_t index) & {
    path_.insert(path_.begin(), PathStep(index));
    return *this;
}

// Keys are joined by dots and indices are bracketed without a dot, so the steps "a", 0, "b" read
// as a[0].b.
std::string Error::path() const {
    std::string text;
    for (const PathStep& step : path_) {
        if (const std::string* key = std::get_if<std::string>(&step)) {
            if (!text.empty()) text += '.';
            text += *key;
        } else {
            fmt::format_to(std::back_inserter(text), "[{}]", std::get<std::size_t>(step));
        }
    }
    return text;
}

std::string Error::text() const {
    std::string text;
    if (!path_.empty()) text = fmt::format("{}: ", path());
    text += message_;
    if (line_ != 0) fmt::format_to(std::back_inserter(text), " at line {} column {}", line_, column_);
    return text;
}

}  // namespace halvern::json
