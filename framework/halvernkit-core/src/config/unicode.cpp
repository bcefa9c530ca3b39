#include "config/unicode.hpp"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>

namespace halvern::config::unicode {
namespace {

constexpr CodePoint kInvalid{U'\uFFFD', 1};

bool is_continuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

}  // namespace

CodePoint decode(std::string_view text, std::size_t at) noexcept {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return kInvalid;
    }
    if (text.size() - at < length) return kInvalid;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (!is_continuation(byte)) return kInvalid;
        value = (value << 6) | (byte & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return kInvalid;
    return {value, length};
}

bool is_valid_utf8(std::string_view text) noexcept {
    for (std::size_t at = 0; at < text.size();) {
        // ASCII, by far the most common text, passes eight bytes at a time.
        if (text.size() - at >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + at, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                at += 8;
                continue;
            }
        }
        const CodePoint c = decode(text, at);
        // U+FFFD itself is three bytes long, so a one-byte U+FFFD is always a decoding failure.
        if (c.value == U'\uFFFD' && c.length == 1) return false;
        at += c.length;
    }
    return true;
}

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
        if (c.value == U'\uFFFD' && c.length == 1) break;
        if (start + c.length != end || !is_white_space(c.value)) break;
        end = start;
    }
    return text.substr(0, end);
}

}  // namespace halvern::config::unicode
