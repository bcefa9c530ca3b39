/*
 * Pluralises English words, and the last word of identifiers. plural finds the final word in the
 * text. plural_word lower-cases it, and plural_lower checks the uncountable and irregular tables
 * before applying the suffix rules. with_case_of then puts the original capitalisation back on the
 * result.
 */
#include <halvern/str/inflect.hpp>

#include <halvern/str/ascii.hpp>

#include "str/utf8.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <utility>

namespace halvern::str::inflect {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Searched in order, and the first exact or compound-ending match wins.
constexpr auto kIrregular = std::to_array<Pair>({
    {"child", "children"}, {"foot", "feet"},     {"goose", "geese"},   {"half", "halves"},
    {"knife", "knives"},   {"leaf", "leaves"},   {"life", "lives"},    {"man", "men"},
    {"mouse", "mice"},     {"ox", "oxen"},       {"person", "people"}, {"quiz", "quizzes"},
    {"shelf", "shelves"},  {"tooth", "teeth"},   {"wife", "wives"},    {"wolf", "wolves"},
    {"woman", "women"},    {"criterion", "criteria"}, {"analysis", "analyses"}, {"axis", "axes"},
    {"crisis", "crises"},  {"thesis", "theses"}, {"index", "indices"}, {"matrix", "matrices"},
    {"vertex", "vertices"}, {"datum", "data"},   {"medium", "media"},  {"cactus", "cacti"},
    {"hero", "heroes"},    {"potato", "potatoes"}, {"tomato", "tomatoes"}, {"echo", "echoes"},
});

constexpr auto kUncountable = std::to_array<std::string_view>({
    "audio", "data", "equipment", "feedback", "fish", "information", "media", "metadata", "money",
    "news", "rice", "series", "sheep", "species", "traffic", "deer", "software", "hardware", "staff",
});

bool is_vowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

// The plural of a lower-case word.
std::string plural_lower(const std::string& word) {
    // Checked before the irregular table, so a word listed here is returned as it is.
    if (std::find(kUncountable.begin(), kUncountable.end(), word) != kUncountable.end()) return word;
    for (const Pair& pair : kIrregular) {
        if (word == pair.first) return std::string(pair.second);
        // Compound words end in the irregular one ("salesman" -> "salesmen"), but only for the
        // unambiguous endings.
        if (pair.first.size() >= 4 && word.size() > pair.first.size() && word.ends_with(pair.first)) {
            return word.substr(0, word.size() - pair.first.size()) + std::string(pair.second);
        }
    }
    auto ends = [&](std::string_view suffix) { return word.ends_with(suffix); };
    // "box" gives "boxes" and "bus" gives "buses".
    if (ends("s") || ends("x") || ends("z") || ends("ch") || ends("sh")) return word + "es";
    // A consonant before the y: "city" gives "cities", while "day" keeps its y and becomes "days".
    if (word.size() >= 2 && ends("y") && !is_vowel(word[word.size() - 2])) return word.substr(0, word.size() - 1) + "ies";
    return word + "s";
}

// Applies the capitalisation of `original` to its plural `plural`.
std::string with_case_of(std::string_view original, std::string plural) {
    // Needs more than one byte and no lower-case ASCII: "ID" pluralises to "ids" and becomes
    // "IDS", while a single "A" is handled below.
    bool all_upper = original.size() > 1 && std::none_of(original.begin(), original.end(), [](char c) {
        return c >= 'a' && c <= 'z';
    });
    if (all_upper) {
        return ascii::upper(plural);
    }
    // Keep the original's bytes where the plural starts the same way, lower-cased.
    std::size_t common = 0;
    // "Child" against "children" shares 5 bytes and gives "Children"; "Mouse" against "mice"
    // shares 1 and gives "Mice".
    while (common < original.size() && common < plural.size() &&
           ascii::to_lower(original[common]) == plural[common]) {
        ++common;
    }
    plural.replace(0, common, original.substr(0, common));
    // Covers a plural whose first byte differs from the lowered original's first byte.
    if (common == 0 && !original.empty() && original[0] >= 'A' && original[0] <= 'Z' && !plural.empty() &&
        plural[0] >= 'a' && plural[0] <= 'z') {
        plural[0] = ascii::to_upper(plural[0]);
    }
    return plural;
}

}  // namespace

std::string plural_word(std::string_view word) {
    if (word.empty()) return {};
    return with_case_of(word, plural_lower(ascii::lower(word)));
}

std::string plural(std::string_view text) {
    std::size_t tail = 0;
    // tail ends up just past the last non-letter; for "user_account" it is 5, which leaves
    // "account".
    detail::for_each_code_point(text, [&](UChar32 c, std::size_t, std::size_t end) {
        if (!u_isUAlphabetic(c)) tail = end;
    });
    std::string_view tail_text = text.substr(tail);
    bool has_lower = false;
    std::size_t last_upper = std::string_view::npos;
    detail::for_each_code_point(tail_text, [&](UChar32 c, std::size_t begin, std::size_t) {
        if (u_isULowercase(c)) has_lower = true;
        if (u_isUUppercase(c)) last_upper = begin;
    });
    std::size_t word_start = tail;
    // Mixed case starts the word at the last capital: "UserAccount" gives "Account" and so
    // "UserAccounts". All-caps "HTTP" has no lower case and stays whole, giving "HTTPS".
    if (has_lower && last_upper != std::string_view::npos) word_start = tail + last_upper;
    std::string_view word = text.substr(word_start);
    // Text ending in a non-letter, such as "v2", is returned unchanged.
    if (word.empty()) return std::string(text);
    return std::string(text.substr(0, word_start)) + plural_word(word);
}

}  // namespace halvern::str::inflect
