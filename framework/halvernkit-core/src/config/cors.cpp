/*
 * Compiles a wildcard origin pattern into an anchored RE2 regex once at construction, so matches()
 * is a single full match, and a pattern that yields an invalid regex panics.
 */
#include <halvern/config/cors.hpp>

#include <halvern/panic.hpp>

#include <fmt/format.h>
#include <re2/re2.h>

namespace halvern::config::cors {

OriginPattern::OriginPattern(std::string_view pattern) {
    const std::string escaped = RE2::QuoteMeta(re2::StringPiece(pattern.data(), pattern.size()));
    for (std::size_t at = 0; at < escaped.size(); ++at) {
        // QuoteMeta leaves each special character as a backslash pair, so each pair is copied
        // whole except `\*`, which becomes `.*`: `*.a.com` gives `.*\.a\.com`.
        if (escaped[at] == '\\' && at + 1 < escaped.size()) {
            if (escaped[at + 1] == '*') text_ += ".*";
            else text_.append(escaped, at, 2);
            ++at;
        } else {
            text_ += escaped[at];
        }
    }
    auto regex = std::make_shared<const RE2>(fmt::format("^(?:{})$", text_), RE2::Quiet);
    if (!regex->ok()) halvern::panic(fmt::format("`{}` isn't a valid origin pattern: {}", text_, regex->error()));
    regex_ = std::move(regex);
}

bool OriginPattern::matches(std::string_view origin) const {
    return RE2::FullMatch(re2::StringPiece(origin.data(), origin.size()), *regex_);
}

}  // namespace halvern::config::cors
