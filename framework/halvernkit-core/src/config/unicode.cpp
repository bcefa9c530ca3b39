#include "config/unicode.hpp"

#include <halvern/str/utf8.hpp>

#include <unicode/uchar.h>

namespace halvern::config::unicode {

using str::utf8::CodePoint;
using str::utf8::decode;

namespace {
bool is_continuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }
}  // namespace

bool is_white_space(char32_t c) noexcept {
    if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
    return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

bool is_alphanumeric(char32_t c) noexcept {
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(cp);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim_start(std::string_view text) noexcept {
    std::size_t at = 0;
    while (at < text.size()) {
        const CodePoint c = decode(text, at);
        if (!is_white_space(c.value)) break;
        at += c.length;
    }
    return text.substr(at);
}

std::string_view trim_end(std::string_view text) noexcept {
    // Walk backwards from the end. A byte that isn't a continuation byte always starts a step of
    // decoding from the front, so the last character is the one decoded from the last such byte,
    // when it reaches the end exactly; otherwise the last byte decodes alone, as U+FFFD.
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
        const CodePoint c = decode(text, start);
        if (!c.well_formed) break;
        if (start + c.length != end || !is_white_space(c.value)) break;
        end = start;
    }
    return text.substr(0, end);
}

}  // namespace halvern::config::unicode
