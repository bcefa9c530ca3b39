/*
 * Case conversions over UTF-8 text that use ICU character properties. delimit splits words at
 * whitespace and before upper-case ASCII letters, joins them with a separator and lower-cases the
 * result; snake is delimit with underscores. slug keeps only alphanumeric runs, joined by single
 * separators. Each one walks the text by code point and lower-cases through detail::to_lower.
 */
#include <halvern/str/case.hpp>

#include "str/utf8.hpp"

#include <unicode/uchar.h>

#include <algorithm>

namespace halvern::str::case_ {
namespace {

// Letters as ICU counts them, plus decimal digits, letter numbers such as Roman numerals and other
// numbers such as superscripts.
bool is_alphanumeric(UChar32 c) noexcept {
    if (u_isUAlphabetic(c)) return true;
    auto type = static_cast<UCharCategory>(u_charType(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool contains_code_point(std::string_view text, UChar32 c) {
    bool found = false;
    detail::for_each_code_point(text, [&](UChar32 d, std::size_t, std::size_t) { found = found || d == c; });
    return found;
}

}  // namespace

std::string delimit(std::string_view text, std::string_view separator) {
    std::string out;
    out.reserve(text.size() + 8);
    bool word_start = true;
    detail::for_each_code_point(text, [&](UChar32 c, std::size_t, std::size_t) {
        if (u_isUWhiteSpace(c)) {
            word_start = true;
            return;
        }
        // "user id" becomes "User_Id" and "userId" becomes "user_Id", and both lower to "user_id".
        if (word_start && c >= 'a' && c <= 'z') c -= 'a' - 'A';
        if (c >= 'A' && c <= 'Z' && !out.empty()) out += separator;
        detail::append_code_point(out, c);
        word_start = false;
    });
    return detail::to_lower(out);
}

std::string snake(std::string_view text) {
    // Text made only of a–z is already snake case and comes back unchanged; empty text goes
    // through delimit and comes back empty.
    bool lower_ascii = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (lower_ascii) return std::string(text);
    return delimit(text, "_");
}

std::string lower(std::string_view text) { return detail::to_lower(text); }

std::string slug(std::string_view text, std::string_view separator) {
    // The separator not chosen between '-' and '_' also counts as a word break.
    UChar32 other = separator == "-" ? '_' : '-';
    std::string replaced;
    replaced.reserve(text.size());
    for (char c : text) {
        if (c == '@') {
            replaced.append(separator).append("at").append(separator);
        } else {
            replaced += c;
        }
    }
    std::string lowered = detail::to_lower(replaced);
    std::string out;
    out.reserve(lowered.size());
    bool pending = false;
    detail::for_each_code_point(lowered, [&](UChar32 c, std::size_t begin, std::size_t end) {
        if (is_alphanumeric(c)) {
            // Separators go only between kept runs: leading breaks are dropped while out is empty,
            // trailing ones never emit, and a run of breaks yields one.
            if (pending && !out.empty()) out += separator;
            pending = false;
            out.append(lowered, begin, end - begin);
        } else if (c == other || u_isUWhiteSpace(c) || contains_code_point(separator, c)) {
            pending = true;
        }
    });
    return out;
}

}  // namespace halvern::str::case_
