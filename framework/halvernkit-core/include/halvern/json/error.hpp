#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvern::json {

class Value;

/// One step of a path into a document: a member key or an array index.
using PathStep = std::variant<std::string, std::size_t>;

/// What went wrong: text that is not JSON, text that ends too early, or a value of the wrong shape
/// for the C++ type it is read into.
enum class ErrorKind { syntax, eof, data };

/// The one error type of the JSON reader and writer. Errors of the reader carry the 1-based line
/// and column (in bytes) of the offending byte; errors of the conversions carry the path of the bad
/// value inside the document ("items[2].name"; empty at the root), and, when the value was read
/// from text (`from_json_text`), the position of its first byte.
class Error {
public:
    Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    /// A reader error at a position in the text.
    static Error at_position(ErrorKind kind, std::string message, std::size_t line,
                             std::size_t column);
    /// "invalid type: {what value is}, expected {expected}".
    static Error invalid_type(const Value& value, std::string_view expected);
    /// "invalid value: {what value is}, expected {expected}" (right type, unusable value).
    static Error invalid_value(const Value& value, std::string_view expected);
    /// "invalid length {length}, expected {expected}".
    static Error invalid_length(std::size_t length, std::string_view expected);
    static Error missing_field(std::string_view name);    // "missing field `{}`"
    static Error duplicate_field(std::string_view name);  // "duplicate field `{}`"
    /// A conversion error in the caller's own words.
    static Error custom(std::string message) { return {ErrorKind::data, std::move(message)}; }

    ErrorKind kind() const noexcept { return kind_; }
    /// The message alone, without position or path.
    const std::string& message() const noexcept { return message_; }
    /// 0 when the error has no position (conversion errors).
    std::size_t line() const noexcept { return line_; }
    std::size_t column() const noexcept { return column_; }
    /// Where the bad value sits: member keys joined by ".", indexes as "[2]"; empty at the root.
    std::string path() const;
    /// The same path, one step per member key (a string) or array index, outermost first.
    const std::vector<PathStep>& path_steps() const noexcept { return path_; }
    /// Gives a conversion error the position of its value in the text it was read from.
    void set_position(std::size_t line, std::size_t column) noexcept {
        line_ = line;
        column_ = column;
    }

    /// Puts the error inside the member `key` of an enclosing object.
    Error& in_member(std::string_view key) &;
    Error&& in_member(std::string_view key) && { return std::move(in_member(key)); }
    /// Puts the error inside the element `index` of an enclosing array.
    Error& in_element(std::size_t index) &;
    Error&& in_element(std::size_t index) && { return std::move(in_element(index)); }

    /// The display text: "{path}: " when there is a path, the message, then
    /// " at line {} column {}" when there is a position.
    std::string text() const;

    friend bool operator==(const Error&, const Error&) = default;

private:

    ErrorKind kind_;
    std::string message_;
    std::size_t line_ = 0;
    std::size_t column_ = 0;
    std::vector<PathStep> path_;
};

/// The result of every fallible JSON operation.
template <class T>
using Expected = std::expected<T, Error>;

}  // namespace halvern::json

/// "syntax error", "unexpected end of input" or "invalid data": the kind of a failure without any
/// of its text (which may quote the document).
template <>
struct fmt::formatter<halvern::json::ErrorKind> : fmt::formatter<std::string_view> {
    auto format(halvern::json::ErrorKind kind, format_context& ctx) const {
        std::string_view text = kind == halvern::json::ErrorKind::syntax ? "syntax error"
                                : kind == halvern::json::ErrorKind::eof  ? "unexpected end of input"
                                                                         : "invalid data";
        return fmt::formatter<std::string_view>::format(text, ctx);
    }
};

template <>
struct fmt::formatter<halvern::json::Error> : fmt::formatter<std::string_view> {
    auto format(const halvern::json::Error& error, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.text(), ctx);
    }
};
