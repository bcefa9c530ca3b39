/*
 * Rewrites SQL so each literal becomes a single "?": quoted strings, numbers, dollar-quoted bodies
 * and prefixed strings such as N'x'. Comments are dropped, while quoted identifiers, positional
 * placeholders and all other bytes are copied unchanged. Scan walks the input once with the cursor
 * at_, and step applies the first matching rule at each position. The dialect decides what a
 * double quote means, whether '#' starts a comment and whether backslashes escape inside strings.
 * For example, "select 'a', 12 -- x" becomes "select ?, ? ". Any unterminated quote, dollar tag or
 * block comment makes the result nullopt.
 */
#include <halvern/db/sanitize.hpp>

#include <halvern/str/ascii.hpp>

namespace halvern::db::sanitize {

namespace {


bool is_hex_digit(char c) noexcept { return str::ascii::is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Returns the index of the first non-digit at or after `at`, or the text size.
std::size_t digits_from(std::string_view text, std::size_t at) {
    while (at < text.size() && str::ascii::is_digit(text[at])) ++at;
    return at;
}

/// The position of the line feed that ends the line comment at `at` (it stays), or the end.
std::size_t line_end(std::string_view text, std::size_t at) {
    // The line feed itself is left for the next step to copy, so the line structure survives.
    std::size_t feed = text.find('\n', at);
    return feed == std::string_view::npos ? text.size() : feed;
}

class Scan {
public:
    Scan(std::string_view sql, backend::Dialect dialect) : sql_(sql), mysql_(backend::is_mysql_family(dialect)) {
        out_.reserve(sql.size());
    }

    // The first step that reports an unterminated construct abandons the whole scan, so partial
    // output is never returned.
    std::optional<std::string> run() {
        while (at_ < sql_.size()) {
            if (!step()) return std::nullopt;
        }
        return std::move(out_);
    }

private:
    // Returns '\0' past the end, which matches none of the rules that look ahead.
    char peek(std::size_t ahead) const noexcept {
        return at_ + ahead < sql_.size() ? sql_[at_ + ahead] : '\0';
    }
    // A digit or '$' right after an identifier byte belongs to a name such as col1 or a$b, not to
    // a literal.
    bool follows_identifier() const noexcept { return at_ > 0 && is_identifier_byte(sql_[at_ - 1]); }

    // Replaces the quoted text opening at `open` (at_ or just after a prefix) by one "?".
    bool literal_quoted(std::size_t open, char quote, bool backslash_escapes) {
        // The whole span from at_, including any prefix letter, is replaced, so N'abc' turns into
        // one "?".
        auto end = quoted_end(sql_, open, quote, backslash_escapes);
        if (!end) return false;
        out_ += '?';
        at_ = *end;
        return true;
    }

    bool identifier_quoted(char quote) {
        // Identifiers never use backslash escapes here; the quoted span, quotes included, is
        // copied verbatim.
        auto end = quoted_end(sql_, at_, quote, false);
        if (!end) return false;
        out_.append(sql_.substr(at_, *end - at_));
        at_ = *end;
        return true;
    }

    void number() {
        // number_len measures from at_, and the span it counts is replaced by one "?".
        at_ += number_len(sql_.substr(at_));
        out_ += '?';
    }

    bool dollar() {
        // "$12" is copied as a placeholder. "$tag$body$tag$" and "$$body$$" (empty tag) become
        // "?". A lone "$" is copied as it is.
        std::size_t after_digits = digits_from(sql_, at_ + 1);
        if (after_digits > at_ + 1) {  // a positional placeholder: $1
            out_.append(sql_.substr(at_, after_digits - at_));
            at_ = after_digits;
            return true;
        }
        std::size_t tag_end = at_ + 1;
        while (tag_end < sql_.size() && is_identifier_byte(sql_[tag_end])) ++tag_end;
        if (tag_end < sql_.size() && sql_[tag_end] == '$') {  // $tag$ … $tag$
            std::string_view delimiter = sql_.substr(at_, tag_end + 1 - at_);
            std::size_t close = sql_.find(delimiter, tag_end + 1);
            // A dollar tag with no matching closing tag fails the scan.
            if (close == std::string_view::npos) return false;
            out_ += '?';
            at_ = close + delimiter.size();
            return true;
        }
        out_ += '$';
        ++at_;
        return true;
    }

    bool step() {
        const char c = sql_[at_];
        const char next = peek(1);
        // MySQL-family dialects treat double quotes as strings with backslash escapes; the others
        // treat them as identifiers.
        if (c == '"') return mysql_ ? literal_quoted(at_, '"', true) : identifier_quoted('"');
        if (c == '`') return identifier_quoted('`');
        if (c == '#' && mysql_) {
            at_ = line_end(sql_, at_);
            return true;
        }
        if (c == '$' && !follows_identifier()) return dollar();
        if (c == '\'') return literal_quoted(at_, '\'', mysql_);
        if (c == '-' && next == '-') {
            at_ = line_end(sql_, at_);
            return true;
        }
        // A leading-dot number such as .5 is a literal, but t.5 after a name is left alone.
        if (c == '.' && !follows_identifier() && str::ascii::is_digit(next)) {
            number();
            return true;
        }
        if (c == '/' && next == '*') {
            std::size_t close = sql_.find("*/", at_ + 2);
            if (close == std::string_view::npos) return false;
            out_ += ' ';
            at_ = close + 2;
            return true;
        }
        if (str::ascii::is_digit(c) && !follows_identifier()) {
            number();
            return true;
        }
        if (next == '\'' && !follows_identifier()) {
            switch (c) {
            case 'B': case 'b': case 'N': case 'n': case 'X': case 'x':
                // B, N and X strings follow the dialect's backslash rule, while an E string always
                // honours backslash escapes.
                return literal_quoted(at_ + 1, '\'', mysql_);
            case 'E': case 'e':
                return literal_quoted(at_ + 1, '\'', true);
            default: break;
            }
        }
        // Any other byte is copied as it is. The bytes of a multi-byte character are all 0x80 or
        // above, which no rule above matches, so they are copied one after another unchanged.
        out_ += c;
        ++at_;
        return true;
    }

    std::string_view sql_;
    bool mysql_;
    std::size_t at_ = 0;
    std::string out_;
};

}  // namespace

std::optional<std::string> sanitize_literals(std::string_view sql, backend::Dialect dialect) {
    return Scan(sql, dialect).run();
}

// Returns the index just past the closing quote. A doubled quote is an escaped quote: for 'it''s'
// the scan steps over the pair and returns 7.
std::optional<std::size_t> quoted_end(std::string_view text, std::size_t open, char quote, bool backslash_escapes) {
    std::size_t at = open + 1;
    while (at < text.size()) {
        char c = text[at];
        if (c == '\\' && backslash_escapes) {
            // A backslash skips the next byte as well; a trailing backslash moves past the end,
            // which yields nullopt.
            at += 2;
        } else if (c == quote) {
            if (at + 1 < text.size() && text[at + 1] == quote) {
                at += 2;
            } else {
                return at + 1;
            }
        } else {
            ++at;
        }
    }
    return std::nullopt;
}

std::size_t number_len(std::string_view text) {
    // A 0x or 0b prefix only counts when a character follows it; the rest of the span is any run
    // of hex digits.
    if (text.size() > 2 && text[0] == '0') {
        char base = text[1];
        if (base == 'x' || base == 'X' || base == 'b' || base == 'B') {
            std::size_t at = 2;
            while (at < text.size() && is_hex_digit(text[at])) ++at;
            return at;
        }
    }
    std::size_t at = digits_from(text, 0);
    if (at < text.size() && text[at] == '.') at = digits_from(text, at + 1);
    // An exponent is taken only if digits follow it: "1.5e+3" measures 6, but for "2e" only "2"
    // counts and the 'e' is left to be copied.
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        std::size_t exponent = at + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
        std::size_t end = digits_from(text, exponent);
        if (end > exponent) at = end;
    }
    return at;
}

}  // namespace halvern::db::sanitize
