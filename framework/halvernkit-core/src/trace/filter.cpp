/*
 * Parses comma-separated directives such as "info,db=off,halvern::tick=debug" into target-prefix
 * and level pairs. A bare level word sets the default, which is stored last with an empty target
 * that every target matches. `enabled` uses the first, and so most specific, matching prefix.
 */
#include <halvern/trace/filter.hpp>

#include <algorithm>

namespace halvern::trace {

namespace {
std::string_view trim(std::string_view text) noexcept {
    constexpr std::string_view kBlanks = " \t\r\n";
    auto start = text.find_first_not_of(kBlanks);
    // Text made only of blanks trims to empty.
    if (start == std::string_view::npos) return {};
    auto end = text.find_last_not_of(kBlanks);
    return text.substr(start, end - start + 1);
}
}  // namespace

// The default filter lets only errors pass.
Filter::Filter() : directives_{{"", Level::error}} {}

Filter Filter::parse(std::string_view text) {
    Filter filter;
    filter.directives_.clear();
    std::optional<Directive> fallback;
    while (!text.empty()) {
        auto comma = text.find(',');
        std::string_view part = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        // Empty parts, as in "a,,b" or a trailing comma, are skipped.
        if (part.empty()) continue;
        auto equals = part.find('=');
        if (equals == std::string_view::npos) {
            std::optional<Level> level;
            // Unknown bare words are ignored, and a later bare word replaces an earlier one. "off"
            // yields a default with no level, which blocks every unmatched target.
            if (parse_level_word(part, level)) fallback = Directive{"", level};
            continue;
        }
        std::string_view target = trim(part.substr(0, equals));
        std::optional<Level> level;
        // A directive with an empty target or an unknown level word is skipped without error.
        if (target.empty() || !parse_level_word(trim(part.substr(equals + 1)), level)) continue;
        auto same = std::find_if(filter.directives_.begin(), filter.directives_.end(),
                                 [&](const Directive& d) { return d.target == target; });
        if (same != filter.directives_.end()) {
            // A repeated target keeps the last level given.
            same->level = level;
        } else {
            filter.directives_.push_back(Directive{std::string(target), level});
        }
    }
    // Text with no valid directive gives the same error-only filter as the default constructor.
    if (filter.directives_.empty() && !fallback) {
        filter.directives_.push_back(Directive{"", Level::error});
        return filter;
    }
    std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                     [](const Directive& a, const Directive& b) {
                         // Longest targets come first, and the stable sort keeps the order of
                         // equal lengths. With "halvern=warn,halvern::tick=trace", the target
                         // "halvern::tick" is tried before "halvern".
                         return a.target.size() > b.target.size();
                     });
    // Targets without a directive of their own fall back to the default level, which is
    // "error" when the text names none (only errors pass).
    filter.directives_.push_back(fallback ? *fallback : Directive{"", Level::error});
    return filter;
}

bool Filter::enabled(Level level, std::string_view target) const noexcept {
    for (const Directive& directive : directives_) {
        if (target.starts_with(directive.target)) {
            // Lower levels are more verbose: under an "info" directive, an info event passes and a
            // debug event does not. A directive with no level blocks everything.
            return directive.level && level >= *directive.level;
        }
    }
    // This is reached only when no directive's target is a prefix of the target.
    return false;
}

std::optional<Level> Filter::max_level() const noexcept {
    std::optional<Level> most;
    for (const Directive& directive : directives_) {
        // The smallest level present is the most verbose one needed; the result is nullopt when
        // every directive is off.
        if (directive.level && (!most || *directive.level < *most)) most = directive.level;
    }
    return most;
}

}  // namespace halvern::trace
