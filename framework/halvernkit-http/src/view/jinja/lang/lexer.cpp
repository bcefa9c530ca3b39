/*
 * Turns template source text into a flat list of tokens for a Jinja-style parser. `tokenize` first
 * makes every line ending `\n` and drops one trailing newline, then runs a `Lexer` over the text.
 * `run` alternates between data text and tags: it finds the next tag opener, applies whitespace
 * control to the data before it, and hands off to `comment` or `tag`. `tag` reads names, numbers,
 * strings and operators until its end marker, and hands off to `raw` when the statement is a bare
 * `raw`. All readers share `pos_`, `line_` and `tokens_`: each moves `pos_` past what it consumes,
 * adds the newlines it consumes to `line_`, and reports whether its closing marker strips the
 * leading whitespace of the next data.
 */
#include "lexer.hpp"

#include <halvern/str/ascii.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace halvern::view::jinja::lang::detail {

namespace {

bool lexer_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// Bytes of 0x80 and above count as name characters, so UTF-8 letters pass into names as they are,
// without decoding.
bool lexer_name_start(char c) { return str::ascii::is_letter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }
bool lexer_name_char(char c) { return lexer_name_start(c) || str::ascii::is_digit(c); }

// Trims trailing whitespace in place. Empty or all-space text ends up empty.
void lexer_rstrip(std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && lexer_space(text[end - 1])) --end;
    text.resize(end);
}

// Used to move `line_` forward over text that has been consumed.
std::size_t lexer_lines_in(std::string_view text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Writes the code point as 1 to 4 UTF-8 bytes. For example, 0xE9 gives 0xC3 (0xC0|3) and then 0xA9
// (0x80|0x29). Callers keep `point` at or below 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t point) {
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

class Lexer {
public:
    explicit Lexer(std::string_view source) : src_(source) {}

    Expected<std::vector<Token>> run() {
        bool strip_next = false;
        while (pos_ < src_.size()) {
            // `start` is the index of a tag opener, or `src_.size()` when no tag is left.
            std::size_t start = find_tag(pos_);
            std::string data(src_.substr(pos_, start - pos_));
            // `strip_next` was set by the `-` closer of the tag before this data.
            if (strip_next) {
                std::size_t first = 0;
                while (first < data.size() && lexer_space(data[first])) ++first;
                data.erase(0, first);
            }
            strip_next = false;
            // A `-` right after the opener, as in `{{-`, trims the end of the data before it. The
            // bounds test also covers the case where `start` is at the end.
            bool strip_before = start + 2 < src_.size() && src_[start + 2] == '-';
            if (strip_before) lexer_rstrip(data);
            // The data token keeps the line where its text began, before any stripping.
            std::size_t data_line = line_;
            // Lines are counted from the source rather than the stripped data, so `line_` stays in
            // step with the source.
            line_ += lexer_lines_in(src_.substr(pos_, start - pos_));
            if (!data.empty()) tokens_.push_back(Token{Tok::data, std::move(data), data_line});
            if (start >= src_.size()) break;
            char kind = src_[start + 1];
            // Skips the two-character opener plus one `-` or `+` modifier. A `+` is consumed but
            // does nothing.
            pos_ = start + 2 + ((strip_before || (start + 2 < src_.size() && src_[start + 2] == '+')) ? 1 : 0);
            // `kind` is `{`, `%` or `#`, because `find_tag` only stops at those.
            Expected<bool> stripped = kind == '#' ? comment() : tag(kind == '{');
            if (!stripped) return std::unexpected(std::move(stripped).error());
            strip_next = *stripped;
        }
        // A successful run always ends with exactly one `eof` token.
        tokens_.push_back(Token{Tok::eof, {}, line_});
        return std::move(tokens_);
    }

private:
    // A `{` that is not followed by `{`, `%` or `#` stays in the data. For `a{b{{x` the result is
    // 3.
    std::size_t find_tag(std::size_t from) const {
        for (std::size_t at = src_.find('{', from); at != std::string_view::npos; at = src_.find('{', at + 1)) {
            if (at + 1 < src_.size() && (src_[at + 1] == '{' || src_[at + 1] == '%' || src_[at + 1] == '#')) return at;
        }
        return src_.size();
    }

    // The comment text is consumed and produces no token.
    Expected<bool> comment() {
        std::size_t end = src_.find("#}", pos_);
        if (end == std::string_view::npos) return error("the comment is not closed");
        // The `end > pos_` test stops the `-` of a `{#-` opener, which is already consumed, from
        // also being read as a `-#}` closer in `{#-#}`.
        bool strip = end > pos_ && src_[end - 1] == '-';
        line_ += lexer_lines_in(src_.substr(pos_, end - pos_));
        pos_ = end + 2;
        return strip;
    }

    // Builds a syntax error with an empty name and the current line.
    std::unexpected<Error> error(std::string detail) const {
        return std::unexpected(Error(ErrorKind::syntax, std::move(detail)).at("", line_));
    }

    // The tokens of one tag, up to its end marker. Gives whether the marker strips what follows.
    Expected<bool> tag(bool is_var) {
        // The index is saved so that a bare `raw` statement can be detected and its tokens removed
        // afterwards.
        std::size_t begin_index = tokens_.size();
        tokens_.push_back(Token{is_var ? Tok::var_begin : Tok::block_begin, {}, line_});
        // The end marker is only recognised at bracket depth 0. In `{{ {'a':1}}}`, the first `}`
        // closes the dict and the next two close the tag.
        int depth = 0;
        char close = is_var ? '}' : '%';
        while (true) {
            while (pos_ < src_.size() && lexer_space(src_[pos_])) {
                if (src_[pos_] == '\n') ++line_;
                ++pos_;
            }
            if (pos_ >= src_.size()) return error(is_var ? "the expression tag is not closed" : "the statement tag is not closed");
            std::string_view rest = src_.substr(pos_);
            if (depth == 0) {
                bool strip = rest.size() >= 3 && (rest[0] == '-' || rest[0] == '+') && rest[1] == close && rest[2] == '}';
                if (strip || (rest.size() >= 2 && rest[0] == close && rest[1] == '}')) {
                    pos_ += strip ? 3 : 2;
                    tokens_.push_back(Token{is_var ? Tok::var_end : Tok::block_end, {}, line_});
                    // Only `-` strips the following data. A `+` closer is accepted and has no
                    // effect.
                    bool strips = strip && rest[0] == '-';
                    // The check needs exactly begin, the name `raw` and end, so `{% raw x %}` is
                    // not a raw block.
                    if (!is_var && tokens_.size() == begin_index + 3 && tokens_[begin_index + 1].type == Tok::name &&
                        tokens_[begin_index + 1].text == "raw") {
                        // Drops this tag's three tokens, so the raw block leaves only data behind.
                        tokens_.resize(begin_index);
                        return raw(strips);
                    }
                    return strips;
                }
            }
            char c = rest[0];
            if (lexer_name_start(c)) {
                std::size_t end = 1;
                while (end < rest.size() && lexer_name_char(rest[end])) ++end;
                tokens_.push_back(Token{Tok::name, std::string(rest.substr(0, end)), line_});
                pos_ += end;
            } else if (str::ascii::is_digit(c)) {
                number(rest);
            } else if (c == '"' || c == '\'') {
                Expected<void> read = string(rest);
                if (!read) return std::unexpected(std::move(read).error());
            } else {
                // Two-character operators are checked before single characters, so `**` never
                // lexes as two `*`.
                static constexpr std::string_view kTwo[] = {"//", "**", "==", "!=", "<=", ">="};
                std::string op;
                for (std::string_view two : kTwo) {
                    if (rest.starts_with(two)) op = std::string(two);
                }
                if (op.empty()) {
                    // Any character not listed here, such as `@`, is a syntax error.
                    if (std::string_view("+-*/%~<>()[]{},.:|=").find(c) == std::string_view::npos) {
                        return error(fmt::format("unexpected character `{}`", c));
                    }
                    op = std::string(1, c);
                    if (c == '(' || c == '[' || c == '{') ++depth;
                    // Extra closing brackets do not push the depth below zero, so the end marker
                    // can still be found.
                    if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
                }
                tokens_.push_back(Token{Tok::op, op, line_});
                pos_ += op.size();
            }
        }
    }

    // Reads an integer or float literal. An underscore counts only when a digit follows it:
    // `1_000` gives `1000`, while in `1_` the `_` is left for the name reader.
    void number(std::string_view rest) {
        std::size_t end = 0;
        bool is_float = false;
        auto digits = [&] {
            while (end < rest.size() && (str::ascii::is_digit(rest[end]) || (rest[end] == '_' && end + 1 < rest.size() && str::ascii::is_digit(rest[end + 1])))) ++end;
        };
        digits();
        // After a dot a number is an attribute or item step (`grid.0.1`), never a float.
        bool step = !tokens_.empty() && tokens_.back().type == Tok::op && tokens_.back().text == ".";
        // A digit must follow the dot, so `1.` becomes the integer `1` followed by the operator
        // `.`.
        if (!step && end + 1 < rest.size() && rest[end] == '.' && str::ascii::is_digit(rest[end + 1])) {
            is_float = true;
            ++end;
            digits();
        }
        // An exponent counts only when digits follow it. In `2e` the integer is `2` and `e` is
        // lexed next as a name.
        if (!step && end < rest.size() && (rest[end] == 'e' || rest[end] == 'E')) {
            std::size_t mark = end + 1;
            if (mark < rest.size() && (rest[mark] == '+' || rest[mark] == '-')) ++mark;
            if (mark < rest.size() && str::ascii::is_digit(rest[mark])) {
                is_float = true;
                end = mark;
                digits();
            }
        }
        std::string text;
        for (char d : rest.substr(0, end)) {
            if (d != '_') text += d;
        }
        tokens_.push_back(Token{is_float ? Tok::floating : Tok::integer, std::move(text), line_});
        pos_ += end;
    }

    // Decodes a quoted string literal into its value. Newlines inside the string advance `line_`.
    Expected<void> string(std::string_view rest) {
        char quote = rest[0];
        std::string out;
        std::size_t at = 1;
        std::size_t start_line = line_;
        while (true) {
            if (at >= rest.size()) return error("the string is not closed");
            char c = rest[at];
            if (c == quote) break;
            if (c == '\n') ++line_;
            // A backslash at the very end of the text is kept as a literal, and the next pass then
            // reports that the string is not closed.
            if (c != '\\' || at + 1 >= rest.size()) {
                out += c;
                ++at;
                continue;
            }
            char e = rest[at + 1];
            at += 2;
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case '0': out += '\0'; break;
                case '\\': out += '\\'; break;
                case '\'': out += '\''; break;
                case '"': out += '"'; break;
                // A backslash followed by a newline joins the lines. Both characters are dropped,
                // but the line is still counted.
                case '\n': ++line_; break;
                case 'x':
                case 'u':
                case 'U': {
                    std::size_t width = e == 'x' ? 2 : e == 'u' ? 4 : 8;
                    std::uint32_t point = 0;
                    if (at + width > rest.size()) return error("a string escape is cut short");
                    for (std::size_t i = 0; i < width; ++i) {
                        char h = rest[at + i];
                        int digit = str::ascii::is_digit(h) ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10 : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
                        if (digit < 0) return error("a string escape has a character that is not a hexadecimal digit");
                        point = point * 16 + static_cast<std::uint32_t>(digit);
                    }
                    // For example, `\U00110000` is rejected. `append_utf8` relies on this limit.
                    if (point > 0x10FFFF) return error("a string escape is beyond the last code point");
                    append_utf8(out, point);
                    at += width;
                    break;
                }
                // An unknown escape stays as it is, so `\d` keeps both characters.
                default:
                    out += '\\';
                    out += e;
            }
        }
        // The token's line is the one where the opening quote appeared.
        tokens_.push_back(Token{Tok::string, std::move(out), start_line});
        // `at` points at the closing quote, so adding 1 consumes the quote too.
        pos_ += at + 1;
        return {};
    }

    // The text up to `{% endraw %}`, as data.
    Expected<bool> raw(bool strip_leading) {
        // Looks for an `endraw` statement tag, allowing `-` or `+` markers and whitespace around
        // the word. Tags in between are kept as plain text.
        std::size_t search = pos_;
        while (true) {
            std::size_t at = src_.find("{%", search);
            if (at == std::string_view::npos) return error("the raw block is not closed (endraw is missing)");
            std::size_t p = at + 2;
            bool strip_before = p < src_.size() && src_[p] == '-';
            if (p < src_.size() && (src_[p] == '-' || src_[p] == '+')) ++p;
            while (p < src_.size() && lexer_space(src_[p])) ++p;
            if (src_.substr(p).starts_with("endraw")) {
                p += 6;
                while (p < src_.size() && lexer_space(src_[p])) ++p;
                bool strip_after = p < src_.size() && src_[p] == '-';
                if (p < src_.size() && (src_[p] == '-' || src_[p] == '+')) ++p;
                // If something other than `%}` follows `endraw`, as in `{% endrawx %}`, the search
                // goes on after that opener.
                if (src_.substr(p).starts_with("%}")) {
                    std::string data(src_.substr(pos_, at - pos_));
                    if (strip_leading) {
                        std::size_t first = 0;
                        while (first < data.size() && lexer_space(data[first])) ++first;
                        data.erase(0, first);
                    }
                    if (strip_before) lexer_rstrip(data);
                    std::size_t data_line = line_;
                    // Counts newlines up to the end of the `endraw` tag, so `line_` matches the
                    // new `pos_`.
                    line_ += lexer_lines_in(src_.substr(pos_, p + 2 - pos_));
                    if (!data.empty()) tokens_.push_back(Token{Tok::data, std::move(data), data_line});
                    pos_ = p + 2;
                    return strip_after;
                }
            }
            search = at + 2;
        }
    }

    // A view only, so the source text must outlive the `Lexer`.
    std::string_view src_;
    std::size_t pos_ = 0;
    // Lines are numbered from 1.
    std::size_t line_ = 1;
    std::vector<Token> tokens_;
};

}  // namespace

Expected<std::vector<Token>> tokenize(std::string_view source) {
    std::string normalized;
    // Both `\r\n` and a lone `\r` become `\n`. The copy is made only when a `\r` is present.
    if (source.find('\r') != std::string_view::npos) {
        normalized.reserve(source.size());
        for (std::size_t i = 0; i < source.size(); ++i) {
            if (source[i] == '\r') {
                normalized += '\n';
                if (i + 1 < source.size() && source[i + 1] == '\n') ++i;
            } else {
                normalized += source[i];
            }
        }
        // `source` now views `normalized`, which stays alive until `run` returns.
        source = normalized;
    }
    // Only one trailing newline is dropped: `a\n\n` still ends with one `\n`.
    if (source.ends_with('\n')) source.remove_suffix(1);
    return Lexer(source).run();
}

}  // namespace halvern::view::jinja::lang::detail
