/*
 * Checks a log filter's directives in order and returns the message for the first one refused.
 * directive_error splits the text on commas, skips empty pieces and passes each piece to check.
 * check accepts a bare level, or reads a target made of name characters, an optional bracketed
 * span tested by is_span, and an optional "=level" ending.
 */
#include "config/logging_directives.hpp"

#include <halvern/str/ascii.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace halvern::config::logging::detail {
namespace {

constexpr std::array<std::string_view, 6> kLevels = {"trace", "debug", "info", "warn", "error", "off"};

// Matches ignoring case, so "Info" and "OFF" count as levels.
bool is_level(std::string_view word) {
    return std::ranges::any_of(kLevels, [word](std::string_view level) {
        return str::ascii::iequals(word, level);
    });
}

// Characters allowed in a target; a target that has a "." or "*" ends early, and check then
// refuses the rest.
bool is_target_char(char c) {
    return str::ascii::is_alphanumeric(c) || c == '_' || c == ':' || c == '-';
}

// "[name]", "[name{fields}]" or "[{fields}]": the span name stops at "{" or "]", the fields at
// "}", and nothing may follow the fields but the closing bracket.
bool is_span(std::string_view span) {
    if (span.size() < 2 || span.front() != '[' || span.back() != ']') return false;
    std::string_view inner = span.substr(1, span.size() - 2);
    auto open = inner.find('{');
    // With no fields the inner text may be empty, so "[]" is accepted as a span.
    if (open == std::string_view::npos) return inner.find_first_of("[]}") == std::string_view::npos;
    if (inner.substr(0, open).find_first_of("[]}") != std::string_view::npos) return false;
    std::string_view fields = inner.substr(open + 1);
    // The fields must end in "}" and hold no other brace or bracket. "[x{a=1}]" passes, and so
    // does "[x{}]", because its fields text is just "}".
    return !fields.empty() && fields.back() == '}' &&
           fields.substr(0, fields.size() - 1).find_first_of("{}[]") == std::string_view::npos;
}

std::optional<std::string> check(std::string_view directive) {
    if (is_level(directive)) return std::nullopt;
    std::size_t target_end = 0;
    while (target_end < directive.size() && is_target_char(directive[target_end])) ++target_end;
    std::string_view target = directive.substr(0, target_end);
    std::string_view rest = directive.substr(target_end);
    std::string_view span;
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        // the span's fields may hold "]" only as the closing bracket, so the first "]" ends it
        if (close == std::string_view::npos) return fmt::format("the filter directive `{}` is malformed", directive);
        span = rest.substr(0, close + 1);
        rest.remove_prefix(close + 1);
        if (!is_span(span)) return fmt::format("the filter directive `{}` is malformed", directive);
    }
    // Refuses a directive with neither a target nor a span, such as "=debug" or "*info".
    if (target.empty() && span.empty()) return fmt::format("the filter directive `{}` is malformed", directive);
    // A target or span with no "=level" is accepted, for example "my_app".
    if (rest.empty()) return std::nullopt;
    // Anything left that isn't "=" is a character outside the target set, as in "a.b=info".
    if (rest.front() != '=') return fmt::format("the filter directive `{}` is malformed", directive);
    std::string_view level = rest.substr(1);
    if (is_level(level)) return std::nullopt;
    return fmt::format("the level `{}` of the filter directive `{}` isn't one of: trace, debug, info, warn, error, off",
                       level, directive);
}

}  // namespace

std::optional<std::string> directive_error(std::string_view filter) {
    std::size_t start = 0;
    while (start <= filter.size()) {
        // When no comma remains, find returns npos, which is clamped to the size so the last piece
        // runs to the end. The <= in the loop lets a final empty piece be visited, and the loop
        // stops once start passes the size.
        std::size_t end = std::min(filter.find(',', start), filter.size());
        std::string_view directive = filter.substr(start, end - start);
        if (!directive.empty())
            if (auto error = check(directive)) return error;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace halvern::config::logging::detail
