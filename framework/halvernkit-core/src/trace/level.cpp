/*
 * Converts levels to their names and parses level words case-insensitively, mapping syslog-style
 * synonyms onto the five levels and "off" onto no level.
 */
#include <halvern/trace/level.hpp>

#include <halvern/str/ascii.hpp>

#include <array>
#include <utility>

namespace halvern::trace {

std::string_view level_name(Level level) noexcept {
    switch (level) {
        case Level::trace: return "trace";
        case Level::debug: return "debug";
        case Level::info: return "info";
        case Level::warn: return "warn";
        case Level::error: return "error";
    }
    // Values outside the enumerators fall back to "error".
    return "error";
}

namespace {
}  // namespace

// `threshold` is written only on success: "WARNING" sets warn, "off" resets it and still returns
// true, and an unknown word returns false with `threshold` unchanged.
bool parse_level_word(std::string_view word, std::optional<Level>& threshold) noexcept {
    static constexpr std::array<std::pair<std::string_view, Level>, 10> kWords{{
        {"trace", Level::trace},
        {"debug", Level::debug},
        {"info", Level::info},
        {"notice", Level::info},
        {"warn", Level::warn},
        {"warning", Level::warn},
        {"error", Level::error},
        {"critical", Level::error},
        {"alert", Level::error},
        {"emergency", Level::error},
    }};
    if (str::ascii::iequals(word, "off")) {
        threshold.reset();
        return true;
    }
    for (const auto& [name, level] : kWords) {
        if (str::ascii::iequals(word, name)) {
            threshold = level;
            return true;
        }
    }
    return false;
}

}  // namespace halvern::trace
