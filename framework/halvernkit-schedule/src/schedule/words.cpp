/*
 * Splits a line into words the way a shell does. Spaces, tabs and newlines separate words. A
 * backslash escapes one character. Single quotes keep their text as written, and double quotes
 * allow only a few escapes. The result is empty, rather than a word list, when the line ends right
 * after a backslash or inside a quote.
 */
#include <halvern/schedule/words.hpp>

namespace halvern::schedule {

std::optional<std::vector<std::string>> split_words(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    // This is set as soon as any character that is not a separator is seen, including a quote, so
    // `''` or `""` still yields one empty word.
    bool in_word = false;
    for (std::size_t at = 0; at < line.size(); ++at) {
        char c = line[at];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '\\') {
            // A backslash as the last character has nothing to escape, so the whole line is
            // refused.
            if (++at == line.size()) return std::nullopt;
            // An escaped line break joins the lines.
            if (line[at] != '\n') word += line[at];
        } else if (c == '\'') {
            // Inside single quotes nothing is escaped: `a'b c'd` gives the one word `ab cd`, and
            // `'a\b'` keeps its backslash.
            auto end = line.find('\'', at + 1);
            if (end == std::string_view::npos) return std::nullopt;
            word.append(line.substr(at + 1, end - at - 1));
            at = end;
        } else if (c == '"') {
            for (++at;; ++at) {
                if (at == line.size()) return std::nullopt;
                char inner = line[at];
                if (inner == '"') break;
                // Only `$`, backquote, `"`, backslash and newline are escaped here, so `"a\b"`
                // keeps both characters as `a\b`, while `"a\"b"` gives `a"b`.
                if (inner == '\\' && at + 1 < line.size()) {
                    char next = line[at + 1];
                    if (next == '$' || next == '`' || next == '"' || next == '\\' || next == '\n') {
                        if (next != '\n') word += next;
                        ++at;
                        continue;
                    }
                }
                word += inner;
            }
        } else {
            word += c;
        }
    }
    // The last word has no separator after it, so it is flushed here.
    if (in_word) words.push_back(std::move(word));
    return words;
}

}  // namespace halvern::schedule
