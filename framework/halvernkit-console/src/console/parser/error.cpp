/*
 * ParseError holds an error kind, an optional fixed message, a cause for validation failures and a
 * list of keyed context values, and renders them as the text shown to the user. Typed getters look
 * context up by key and return null or nullopt when the key is absent or holds another type.
 * render picks a first line from the message or the kind, then appends usage and a pointer to
 * --help, painting parts with the error's styles. plain and the fmt formatter give the same text
 * without escape sequences.
 */
#include <halvern/console/parser/error.hpp>

#include <halvern/console/color.hpp>

#include <fmt/format.h>

namespace halvern::console::parser {

namespace {

std::string joined(const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, ", ")); }

}  // namespace

// The message replaces the wording render would derive from the kind and context.
ParseError ParseError::raw(ErrorKind kind, std::string message) {
    ParseError error(kind);
    error.message_ = std::move(message);
    return error;
}

int ParseError::exit_code() const noexcept {
    // Help and version requests exit with 0, every other kind with 2.
    return kind_ == ErrorKind::display_help || kind_ == ErrorKind::display_version ? 0 : 2;
}

// Keys are unique: an existing key gets its value replaced where it stands, a new key goes to the
// end. Returns the error for chaining.
ParseError& ParseError::insert(ContextKind key, ContextValue value) {
    for (auto& [k, v] : context_) {
        if (k == key) {
            v = std::move(value);
            return *this;
        }
    }
    context_.emplace_back(key, std::move(value));
    return *this;
}

const ContextValue* ParseError::get(ContextKind key) const {
    for (const auto& [k, v] : context_) {
        if (k == key) return &v;
    }
    return nullptr;
}

// Accepts both plain and styled text; for styled text its text member is returned.
const std::string* ParseError::get_text(ContextKind key) const {
    const auto* value = get(key);
    if (value == nullptr) return nullptr;
    if (const auto* text = std::get_if<std::string>(value)) return text;
    if (const auto* styled = std::get_if<StyledText>(value)) return &styled->text;
    return nullptr;
}

const std::vector<std::string>* ParseError::get_list(ContextKind key) const {
    const auto* value = get(key);
    return value == nullptr ? nullptr : std::get_if<std::vector<std::string>>(value);
}

std::optional<std::int64_t> ParseError::get_number(ContextKind key) const {
    const auto* value = get(key);
    if (value == nullptr) return std::nullopt;
    if (const auto* number = std::get_if<std::int64_t>(value)) return *number;
    return std::nullopt;
}

std::string ParseError::render() const {
    // Help and version output is the message verbatim, with no prefix, usage or hint, and empty
    // without a message.
    if (kind_ == ErrorKind::display_help || kind_ == ErrorKind::display_version) return message_.value_or("");
    const auto text = [this](ContextKind key) {
        const auto* found = get_text(key);
        return found != nullptr ? *found : std::string();
    };
    // A missing count shows as 0.
    const auto number = [this](ContextKind key) { return get_number(key).value_or(0); };
    const auto arg = styles_.literal.paint(text(ContextKind::invalid_arg));
    const auto value = styles_.invalid.paint(text(ContextKind::invalid_value));
    std::string first;
    if (message_) {
        first = *message_;
    } else {
        switch (kind_) {
            case ErrorKind::invalid_value:
                // With no value in context the argument is reported as needing one; otherwise the
                // value is quoted, and accepted values follow on an indented line when listed.
                first = text(ContextKind::invalid_value).empty()
                            ? fmt::format("'{}' needs a value", arg)
                            : fmt::format("'{}' got the value '{}', which it does not accept", arg, value);
                if (const auto* valid = get_list(ContextKind::valid_value); valid && !valid->empty()) {
                    first += fmt::format("\n  [accepted: {}]", joined(*valid));
                }
                break;
            case ErrorKind::unknown_argument:
                first = fmt::format("'{}' is not an argument of this command", arg);
                break;
            case ErrorKind::invalid_subcommand:
                first = fmt::format("there is no subcommand '{}'", styles_.invalid.paint(text(ContextKind::invalid_subcommand)));
                break;
            case ErrorKind::no_equals:
                first = fmt::format("'{}' takes its value after '='", arg);
                break;
            case ErrorKind::value_validation: {
                std::string cause;
                if (cause_) {
                    // Without a cause the line ends right after the colon.
                    cause = std::holds_alternative<IntegerParseError>(*cause_) ? "not a whole number"
                                                                               : std::get<std::string>(*cause_);
                }
                first = fmt::format("'{}' is not a valid value for '{}': {}", value, arg, cause);
                break;
            }
            case ErrorKind::too_many_values:
                first = fmt::format("'{}' takes no further values, but got '{}'", arg, value);
                break;
            case ErrorKind::too_few_values:
                first = fmt::format("'{}' needs at least {} values, got {}", arg, number(ContextKind::min_values),
                                    number(ContextKind::actual_num_values));
                break;
            case ErrorKind::wrong_number_of_values:
                first = fmt::format("'{}' needs {} values, got {}", arg, number(ContextKind::expected_num_values),
                                    number(ContextKind::actual_num_values));
                break;
            case ErrorKind::argument_conflict: {
                const auto* priors = get_list(ContextKind::prior_arg);
                // The other side may be stored as a list, joined by commas, or as a single text.
                const auto prior = priors ? joined(*priors) : text(ContextKind::prior_arg);
                first = fmt::format("'{}' and '{}' exclude each other", arg, prior);
                break;
            }
            case ErrorKind::missing_required_argument: {
                const auto* missing = get_list(ContextKind::invalid_arg);
                // Each missing argument goes on its own line, indented by two blanks.
                first = fmt::format("these required arguments are missing:\n  {}",
                                    missing ? fmt::format("{}", fmt::join(*missing, "\n  ")) : std::string());
                break;
            }
            case ErrorKind::missing_subcommand: {
                first = fmt::format("'{}' needs a subcommand", text(ContextKind::invalid_subcommand));
                if (const auto* valid = get_list(ContextKind::valid_subcommand); valid && !valid->empty()) {
                    first += fmt::format("\n  [subcommands: {}]", joined(*valid));
                }
                break;
            }
            case ErrorKind::invalid_utf8:
                first = "an argument is not valid UTF-8";
                break;
            case ErrorKind::display_help:
            case ErrorKind::display_version:
                break;
        }
    }
    // For unknown argument `--foo` without usage this gives `error: '--foo' is not an argument of
    // this command`, a blank line, then `For more information, try '--help'.` and a final line
    // break, styles aside.
    std::string out = fmt::format("{} {}", styles_.error.paint("error:"), first);
    if (const auto usage = text(ContextKind::usage); !usage.empty()) out += "\n\n" + usage;
    out += fmt::format("\n\nFor more information, try '{}'.\n", styles_.literal.paint("--help"));
    return out;
}

// The rendered text with every escape sequence stripped.
std::string ParseError::plain() const { return color::strip_styles(render()); }

}  // namespace halvern::console::parser

auto fmt::formatter<halvern::console::parser::ParseError>::format(const halvern::console::parser::ParseError& error,
                                                                   fmt::format_context& ctx) const
    -> decltype(ctx.out()) {
    // Formatting a ParseError with fmt always gives the plain text, never escape sequences.
    return fmt::formatter<std::string_view>::format(error.plain(), ctx);
}
