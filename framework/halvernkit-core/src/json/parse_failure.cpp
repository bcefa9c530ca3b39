#include "json/parse_failure.hpp"

#include "json/text_position.hpp"

#include <halvern/json/number.hpp>
#include <halvern/str/ascii.hpp>

#include <fmt/format.h>

#include <vector>

namespace halvern::json {

namespace {

constexpr int kEnd = -1;

enum class Expect { value, value_or_close, key, key_or_close, colon, comma_or_close, nothing };

bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }


// The characters of literals and numbers, enough to find where such a token ends.
bool is_token_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || str::ascii::is_digit(c) || c == '+' ||
           c == '-' || c == '.';
}

std::string token_message(char first) {
    switch (first) {
        case 't':
            return "expected `true`";
        case 'f':
            return "expected `false`";
        case 'n':
            return "expected `null`";
        default:
            return first == '-' || str::ascii::is_digit(first) ? "invalid number" : "expected value";
    }
}

bool is_whole_token(std::string_view token) {
    return token == "true" || token == "false" || token == "null" || Number::parse(token).has_value();
}

// The byte at the offset stopped the parser inside a string, outside any escape.
std::string string_message(int c) {
    if (c == kEnd) return "unterminated string";
    if (c < 0x20) return "control character in string";
    if (c >= 0x80) return "invalid UTF-8";
    // Only a \u escape of a high surrogate without its low half leaves an ordinary byte refused.
    return "unpaired surrogate";
}

class Scanner {
public:
    Scanner(std::string_view text, std::size_t offset) : text_(text), offset_(offset) {}

    std::string message() {
        std::size_t i = 0;
        while (i < offset_) {
            char c = text_[i];
            if (is_blank(c)) {
                ++i;
            } else if (c == '"') {
                std::string inside;
                if (!scan_string(i, inside)) return inside;
            } else if (c == '{' || c == '[') {
                open_.push_back(c);
                expect_ = c == '{' ? Expect::key_or_close : Expect::value_or_close;
                ++i;
            } else if (c == '}' || c == ']') {
                if (!open_.empty()) open_.pop_back();
                after_value();
                ++i;
            } else if (c == ':') {
                expect_ = Expect::value;
                ++i;
            } else if (c == ',') {
                expect_ = !open_.empty() && open_.back() == '{' ? Expect::key : Expect::value;
                ++i;
            } else {
                std::size_t start = i;
                while (i < offset_ && is_token_char(text_[i])) ++i;
                // The parser stopped inside this literal or number (or the byte is one the
                // parser could not have passed, which only a disagreement would give).
                if (i == start) return token_message(text_[start]);
                // A token that is whole up to the offset ("[1}", "1\0", "[true") was read: the
                // byte after it is the one at fault.
                if (i == offset_ && !is_whole_token(text_.substr(start, i - start))) {
                    return token_message(text_[start]);
                }
                after_value();
            }
        }
        return message_at_offset();
    }

private:
    int byte_at(std::size_t i) const {
        return i < text_.size() ? static_cast<unsigned char>(text_[i]) : kEnd;
    }

    void after_value() { expect_ = open_.empty() ? Expect::nothing : Expect::comma_or_close; }

    // Moves `i` past the string starting there; false with the message when the offset lies in it.
    bool scan_string(std::size_t& i, std::string& message) {
        std::size_t j = i + 1;
        while (j < offset_) {
            char c = text_[j];
            if (c == '"') {
                i = j + 1;
                if (expect_ == Expect::key || expect_ == Expect::key_or_close) {
                    expect_ = Expect::colon;
                } else {
                    after_value();
                }
                return true;
            }
            if (c != '\\') {
                ++j;
                continue;
            }
            std::size_t length = byte_at(j + 1) == 'u' ? 6 : 2;
            if (offset_ < j + length) {
                if (offset_ >= text_.size()) {
                    message = "unterminated string";
                } else {
                    message = offset_ == j + 1 ? "invalid escape" : "invalid unicode escape";
                }
                return false;
            }
            j += length;
        }
        message = string_message(byte_at(offset_));
        return false;
    }

    std::string message_at_offset() const {
        int c = byte_at(offset_);
        switch (expect_) {
            case Expect::value:
            case Expect::value_or_close:
                return c == 't' || c == 'f' || c == 'n' ? token_message(static_cast<char>(c))
                                                        : "expected value";
            case Expect::key:
            case Expect::key_or_close:
                return "expected object key string";
            case Expect::colon:
                return "expected `:`";
            case Expect::comma_or_close:
                if (number_continues(c)) return "invalid number";
                return open_.back() == '{' ? "expected `,` or `}`" : "expected `,` or `]`";
            case Expect::nothing:
                return number_continues(c) ? "invalid number" : "trailing characters";
        }
        return "expected value";
    }

    // A digit right after a number's last digit: a number with a leading zero ("01").
    bool number_continues(int c) const {
        return str::ascii::is_digit(c) && offset_ > 0 && str::ascii::is_digit(byte_at(offset_ - 1));
    }

    std::string_view text_;
    std::size_t offset_;
    std::vector<char> open_;
    Expect expect_ = Expect::value;
};

}  // namespace

Error parse_failure(std::string_view text, std::size_t offset, Stop stop, std::string_view key) {
    if (offset > text.size()) offset = text.size();
    TextPosition position = text_position(text, offset);

    std::string message;
    switch (stop) {
        case Stop::too_deep:
            message = "recursion limit exceeded";
            break;
        case Stop::repeated_key:
            message = fmt::format("duplicate field `{}`", key);
            break;
        case Stop::malformed:
        case Stop::incomplete:
        case Stop::trailing:
            message = Scanner(text, offset).message();
            break;
    }
    ErrorKind kind = stop == Stop::incomplete ? ErrorKind::eof : ErrorKind::syntax;
    return Error::at_position(kind, std::move(message), position.line, position.column);
}

}  // namespace halvern::json
