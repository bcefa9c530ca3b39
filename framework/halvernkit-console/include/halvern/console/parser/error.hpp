#pragma once

#include <halvern/console/parser/styles.hpp>

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace halvern::console::parser {

/// Why the parser stopped.
enum class ErrorKind : std::uint8_t {
    invalid_value,
    unknown_argument,
    invalid_subcommand,
    no_equals,
    value_validation,
    too_many_values,
    too_few_values,
    wrong_number_of_values,
    argument_conflict,
    missing_required_argument,
    missing_subcommand,
    invalid_utf8,
    display_help,
    display_version,
};

/// The keys of a failure's context entries.
enum class ContextKind : std::uint8_t {
    invalid_arg,         // the offending argument, as the parser names it
    invalid_subcommand,  // the unknown or offending subcommand
    prior_arg,           // the argument(s) it conflicts with
    valid_subcommand,    // the accepted subcommands
    valid_value,         // the accepted values
    invalid_value,       // the rejected value
    actual_num_values,
    expected_num_values,
    min_values,
    usage,               // the usage text, styled, with its "Usage:" heading
};

/// Text that may hold terminal styles.
struct StyledText {
    std::string text;
};

using ContextValue = std::variant<std::monostate, std::string, std::vector<std::string>, std::int64_t, StyledText>;

/// The cause of a value-validation failure: a value that isn't a whole number, or a refusal text.
struct IntegerParseError {};
using ValidationCause = std::variant<IntegerParseError, std::string>;

/// A parse failure: its kind, context entries and, for help and version, the text to show.
/// `render` gives the complete message in paragraphs ("error: …", the usage, a hint on help).
class ParseError {
public:
    explicit ParseError(ErrorKind kind) : kind_(kind) {}
    /// A failure whose first paragraph is `message` and that carries no context.
    static ParseError raw(ErrorKind kind, std::string message);

    [[nodiscard]] ErrorKind kind() const noexcept { return kind_; }
    /// 0 for the help and version displays, 2 for every other kind.
    [[nodiscard]] int exit_code() const noexcept;

    ParseError& insert(ContextKind key, ContextValue value);
    [[nodiscard]] const ContextValue* get(ContextKind key) const;
    [[nodiscard]] const std::string* get_text(ContextKind key) const;
    [[nodiscard]] const std::vector<std::string>* get_list(ContextKind key) const;
    [[nodiscard]] std::optional<std::int64_t> get_number(ContextKind key) const;

    ParseError& set_cause(ValidationCause cause) { cause_ = std::move(cause); return *this; }
    [[nodiscard]] const std::optional<ValidationCause>& cause() const noexcept { return cause_; }
    /// The text shown for help and version displays (styled), or a raw failure's message.
    ParseError& set_message(std::string message) { message_ = std::move(message); return *this; }
    [[nodiscard]] const std::optional<std::string>& message() const noexcept { return message_; }
    ParseError& set_styles(Styles styles) { styles_ = std::move(styles); return *this; }

    /// The complete message, styled.
    [[nodiscard]] std::string render() const;
    /// The complete message without styles.
    [[nodiscard]] std::string plain() const;

private:
    ErrorKind kind_;
    std::vector<std::pair<ContextKind, ContextValue>> context_;
    std::optional<ValidationCause> cause_;
    std::optional<std::string> message_;
    Styles styles_;
};

}  // namespace halvern::console::parser

/// Displays a parse failure as its rendering without styles.
template <>
struct fmt::formatter<halvern::console::parser::ParseError> : fmt::formatter<std::string_view> {
    auto format(const halvern::console::parser::ParseError& error, fmt::format_context& ctx) const
        -> decltype(ctx.out());
};
