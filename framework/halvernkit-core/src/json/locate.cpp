/*
 * Finds where the value at a JSON path begins in already-accepted text, so that a conversion error
 * can report a line and column. `locate` steps down the path, asking the walker for the named
 * member of an object or the numbered element of an array. The walker skips whole values by
 * scanning for their ends rather than parsing them.
 */
#include "json/locate.hpp"

#include <halvern/json/parse.hpp>

namespace halvern::json {

namespace {

// Every walk below runs on text the parser has accepted, so it only has to find token ends.
class Walker {
public:
    explicit Walker(std::string_view text) : text_(text) {}

    std::size_t blanks(std::size_t i) const {
        while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\n' ||
                                    text_[i] == '\r')) {
            ++i;
        }
        return i;
    }

    char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

    // `i` at the opening quotation mark; the offset after the closing one.
    std::size_t string_end(std::size_t i) const {
        for (++i; i < text_.size(); ++i) {
            // A backslash skips the byte after it, so an escaped quotation mark doesn't close the
            // string; an unclosed string runs to the end of the text.
            if (text_[i] == '\\') {
                ++i;
            } else if (text_[i] == '"') {
                return i + 1;
            }
        }
        return text_.size();
    }

    std::size_t value_end(std::size_t i) const {
        if (at(i) == '"') return string_end(i);
        // A scalar ends at the first separator or blank: in `12.5]` the end falls just before `]`.
        if (at(i) != '{' && at(i) != '[') {
            constexpr std::string_view kEnds = ",]} \t\r\n";
            while (i < text_.size() && kEnds.find(text_[i]) == std::string_view::npos) ++i;
            return i;
        }
        // Brackets of both kinds count alike, and strings are skipped whole so brackets inside
        // them don't count; the bracket that brings the depth back to zero ends the value.
        std::size_t depth = 0;
        while (i < text_.size()) {
            char c = text_[i];
            if (c == '"') {
                i = string_end(i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if ((c == '}' || c == ']') && --depth == 0) return i + 1;
            ++i;
        }
        return i;
    }

    // The next member or element after the value starting at `i`, or the container's end.
    std::size_t next(std::size_t i) const {
        i = blanks(value_end(i));
        return at(i) == ',' ? blanks(i + 1) : i;
    }

    bool key_is(std::size_t start, std::size_t end, const std::string& key) const {
        std::string_view token = text_.substr(start, end - start);
        if (token.find('\\') == std::string_view::npos) {
            return token.substr(1, token.size() - 2) == key;
        }
        Expected<Value> decoded = parse(token);
        return decoded && decoded->if_string() != nullptr && *decoded->if_string() == key;
    }

    std::optional<std::size_t> member(std::size_t i, const std::string& key) const {
        if (at(i) != '{') return std::nullopt;
        for (i = blanks(i + 1); at(i) == '"';) {
            std::size_t end = string_end(i);
            // Skips blanks, the colon and blanks again to reach the value. Members are tried in
            // order, so with repeated keys the first match wins, and a non-matching member is
            // skipped by `next`.
            std::size_t value = blanks(blanks(end) + 1);
            if (key_is(i, end, key)) return value;
            i = next(value);
        }
        return std::nullopt;
    }

    std::optional<std::size_t> element(std::size_t i, std::size_t index) const {
        if (at(i) != '[') return std::nullopt;
        i = blanks(i + 1);
        // Skips `index` elements. Reaching `]` first means the index is past the end: index 3 in
        // `[1,2]` gives none.
        for (std::size_t n = 0; n < index && at(i) != ']' && i < text_.size(); ++n) i = next(i);
        if (at(i) == ']' || i >= text_.size()) return std::nullopt;
        return i;
    }

private:
    std::string_view text_;
};

}  // namespace

std::optional<std::size_t> locate(std::string_view text, const std::vector<PathStep>& path) {
    Walker walker(text);
    // An empty path locates the root, after any leading blanks.
    std::optional<std::size_t> at = walker.blanks(0);
    for (const PathStep& step : path) {
        if (const std::string* key = std::get_if<std::string>(&step)) {
            at = walker.member(*at, *key);
        } else {
            at = walker.element(*at, std::get<std::size_t>(step));
        }
        if (!at) return std::nullopt;
    }
    return at;
}

}  // namespace halvern::json
