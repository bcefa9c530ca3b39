/*
 * Rewords a parser failure into the console's own error text. `parse` picks a message by the
 * failure's kind from the values stored in its context, and yields nothing when a needed value is
 * absent or the kind is help or version. `error_text` renders the parser's own text without styles
 * and splits it into paragraphs at blank lines. It puts the console's message in place of the
 * parser's opening paragraphs when there is one, keeps the usage and "For more information,"
 * paragraphs with `--help` in backticks, and drops tips and trailing whitespace.
 */
#include <halvern/console/arguments.hpp>
#include <halvern/console/color.hpp>

#include <fmt/format.h>

namespace halvern::console::arguments {

namespace {

using parser::ContextKind;
using parser::ErrorKind;

// The subject is the offending argument, else the offending command; with neither, or with no
// prior argument stored, nothing is returned and the parser's wording is kept. For the
// quiet/verbose failure built in global.cpp, `--quiet` against the list {"--verbose"} gives
// "argument `…` can't be used with `…`" with both labels.
std::optional<std::string> conflict_message(const parser::ParseError& failure) {
    std::string subject;
    const auto* offending = failure.get_text(ContextKind::invalid_arg);
    if (offending != nullptr) {
        subject = fmt::format("argument `{}`", argument_label(*offending));
    } else if (const auto* command = failure.get_text(ContextKind::invalid_subcommand)) {
        subject = fmt::format("command `{}`", *command);
    } else {
        return std::nullopt;
    }
    const auto* prior = failure.get(ContextKind::prior_arg);
    if (prior == nullptr) return std::nullopt;
    std::vector<std::string> priors;
    // The prior argument may be stored as a list or as a single text; any other stored type leaves
    // the list empty and gives the general sentence.
    if (const auto* list = std::get_if<std::vector<std::string>>(prior)) {
        priors = *list;
    } else if (const auto* text = failure.get_text(ContextKind::prior_arg)) {
        priors.push_back(*text);
    }
    if (priors.empty()) return fmt::format("{} can't be used with the other specified arguments", subject);
    if (priors.size() == 1) {
        // A prior equal to the offending argument means the same argument was given twice.
        if (offending != nullptr && priors.front() == *offending) return fmt::format("{} can't be used multiple times", subject);
        return fmt::format("{} can't be used with `{}`", subject, argument_label(priors.front()));
    }
    return fmt::format("{} can't be used with:\n  {}", subject, fmt::join(priors, "\n  "));
}

// `at_least` chooses which stored number is the expectation. With 2 expected and 1 received it
// reads "requires at least 2 values; received 1"; an expectation of 1 takes the singular "value".
// Either number missing yields nothing.
std::optional<std::string> count_message(const parser::ParseError& failure, const std::string& label, bool at_least) {
    const auto expected = failure.get_number(at_least ? ContextKind::min_values : ContextKind::expected_num_values);
    const auto actual = failure.get_number(ContextKind::actual_num_values);
    if (!expected || !actual) return std::nullopt;
    return fmt::format("argument `{}` requires {}{} {}; received {}", label, at_least ? "at least " : "", *expected,
                       *expected == 1 ? "value" : "values", *actual);
}

}  // namespace

// Every case checks the context values it needs and yields nothing without them, so `error_text`
// falls back to the parser's first paragraph. `label` is empty without an offending argument, but
// each case that uses it has checked for one.
std::optional<std::string> parse(const parser::ParseError& failure) {
    const auto* offending = failure.get_text(ContextKind::invalid_arg);
    const auto* value = failure.get_text(ContextKind::invalid_value);
    const auto label = offending != nullptr ? argument_label(*offending) : std::string();
    switch (failure.kind()) {
        case ErrorKind::unknown_argument:
            if (offending == nullptr) return std::nullopt;
            return fmt::format("unexpected argument `{}`", *offending);
        case ErrorKind::invalid_subcommand: {
            const auto* name = failure.get_text(ContextKind::invalid_subcommand);
            if (name == nullptr) return std::nullopt;
            return fmt::format("unknown command `{}`", *name);
        }
        case ErrorKind::no_equals:
            if (offending == nullptr) return std::nullopt;
            return fmt::format("argument `{}` requires a value using `=`", label);
        case ErrorKind::too_many_values:
            if (offending == nullptr || value == nullptr) return std::nullopt;
            return fmt::format("unexpected value `{}` for `{}`; no more values were expected", *value, label);
        case ErrorKind::too_few_values:
            if (offending == nullptr) return std::nullopt;
            return count_message(failure, label, true);
        case ErrorKind::wrong_number_of_values:
            if (offending == nullptr) return std::nullopt;
            return count_message(failure, label, false);
        case ErrorKind::argument_conflict: return conflict_message(failure);
        case ErrorKind::missing_required_argument: {
            const auto* missing = failure.get_list(ContextKind::invalid_arg);
            if (missing == nullptr) return std::nullopt;
            std::vector<std::string> labels;
            for (const auto& name : *missing) labels.push_back(argument_label(name));
            if (labels.size() == 1) return fmt::format("missing required argument `{}`", labels.front());
            return fmt::format("missing required arguments:\n  {}", fmt::join(labels, "\n  "));
        }
        case ErrorKind::missing_subcommand: {
            const auto* name = failure.get_text(ContextKind::invalid_subcommand);
            if (name == nullptr) return std::nullopt;
            return fmt::format("command `{}` requires a subcommand{}", *name,
                               listed_values(failure, ContextKind::valid_subcommand, "Available commands"));
        }
        case ErrorKind::invalid_utf8: return "an argument contains invalid UTF-8";
        case ErrorKind::invalid_value:
        case ErrorKind::value_validation: {
            if (offending == nullptr || value == nullptr) return std::nullopt;
            // Only for `invalid_value` is an empty value reported as a missing value; a validation
            // failure always shows the value, even an empty one, and its cause's text follows on a
            // new line.
            std::string text = value->empty() && failure.kind() == ErrorKind::invalid_value
                                   ? fmt::format("argument `{}` requires a value", label)
                                   : fmt::format("invalid value `{}` for `{}`", *value, label);
            text += listed_values(failure, ContextKind::valid_value, "Valid values");
            if (failure.kind() == ErrorKind::value_validation && failure.cause()) {
                text += "\n" + validation_text(*failure.cause());
            }
            return text;
        }
        // Help and version requests aren't errors to reword, so they fall through to no message.
        case ErrorKind::display_help:
        case ErrorKind::display_version: break;
    }
    return std::nullopt;
}

std::string error_text(const parser::ParseError& failure) {
    std::string rendering = color::strip_styles(failure.render());
    // The parser's rendering begins with "error: "; those 7 characters are removed.
    if (rendering.starts_with("error: ")) rendering.erase(0, 7);
    std::vector<std::string> paragraphs;
    std::size_t at = 0;
    // Splits at each "\n\n"; at least one paragraph always results, even for an empty rendering,
    // so `front()` below has an element.
    while (true) {
        const auto next = rendering.find("\n\n", at);
        paragraphs.push_back(rendering.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) break;
        at = next + 2;
    }
    const auto own = parse(failure);
    std::vector<std::string> kept{own ? *own : paragraphs.front()};
    std::size_t from = 1;
    // With the console's own message, the parser's paragraphs after the first are skipped up to
    // the first usage or "For more information," paragraph. For ["unexpected argument …", "tip:
    // …", "Usage: app …", "For more information, try '--help'."] this keeps the own message, the
    // usage and the last paragraph. Without one, every paragraph after the first is kept.
    if (own) {
        while (from < paragraphs.size() && !paragraphs[from].starts_with("Usage:") &&
               !paragraphs[from].starts_with("For more information,")) {
            ++from;
        }
    }
    for (std::size_t i = from; i < paragraphs.size(); ++i) {
        std::string paragraph = paragraphs[i];
        // The replacement has the same length, so stepping 8 past it moves on to the next
        // occurrence.
        for (std::size_t pos = 0; (pos = paragraph.find("'--help'", pos)) != std::string::npos; pos += 8) {
            paragraph.replace(pos, 8, "`--help`");
        }
        kept.push_back(std::move(paragraph));
    }
    std::vector<std::string> shown;
    for (auto& paragraph : kept) {
        // Tip paragraphs are dropped wherever they are, leading blanks ignored, including any that
        // the skip above kept.
        const auto start = paragraph.find_first_not_of(" \t\n");
        if (start != std::string::npos && std::string_view(paragraph).substr(start).starts_with("tip:")) continue;
        shown.push_back(std::move(paragraph));
    }
    std::string text = fmt::format("{}", fmt::join(shown, "\n\n"));
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

}  // namespace halvern::console::arguments
