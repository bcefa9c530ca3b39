/*
 * Glob matching in which '*' stands for any run of bytes, plus slug, which forwards to
 * case_::slug.
 */
#include <halvern/str/text.hpp>

#include <halvern/str/case.hpp>

#include <optional>

namespace halvern::str {

// Backtracks only to the last star, which absorbs one more byte on each mismatch. For "abc"
// against "a*c", the 'c' first fails against 'b', then the star takes the 'b' and 'c' matches.
bool is_match(std::string_view text, std::string_view pattern) noexcept {
    std::size_t i = 0;
    std::size_t p = 0;
    std::optional<std::size_t> star_pattern;
    std::size_t star_text = 0;
    while (i < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star_pattern = p;
            star_text = i;
            ++p;
        } else if (p < pattern.size() && pattern[p] == text[i]) {
            ++i;
            ++p;
        } else if (!star_pattern) {
            return false;
        } else {
            i = ++star_text;
            p = *star_pattern + 1;
        }
    }
    // Stars left over at the end of the pattern match the empty string.
    return pattern.find_first_not_of('*', p) == std::string_view::npos;
}

std::string slug(std::string_view text, std::string_view separator) { return case_::slug(text, separator); }

}  // namespace halvern::str
