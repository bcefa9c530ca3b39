
#include "str/utf8.hpp"

#include <halvern/str/utf8.hpp>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstring>

namespace halvern::str::detail {

std::string to_lower(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

}  // namespace halvern::str::detail

namespace halvern::str::utf8 {
namespace {

bool is_continuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

}  // namespace

CodePoint decode(std::string_view text, std::size_t at) noexcept {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {lead, at, 1, true};
    // The sequence's length and the range its second byte must fall in: narrower than a plain
    // continuation after E0 and F0 (no overlong forms), ED (no surrogates) and F4 (nothing past
    // U+10FFFF), so every well-formed sequence is the shortest form of a scalar value.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {U'\uFFFD', at, 1, false};
    }
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= text.size()) return {U'\uFFFD', at, i, false};
        const auto byte = static_cast<unsigned char>(text[at + i]);
        const bool fits = i == 1 ? byte >= low && byte <= high : is_continuation(byte);
        // The bytes read so far are the longest start of a well-formed sequence here.
        if (!fits) return {U'\uFFFD', at, i, false};
        value = (value << 6) | (byte & 0x3F);
    }
    return {value, at, length, true};
}

bool is_valid(std::string_view text) noexcept {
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
        if (!c.well_formed) return false;
        at += c.length;
    }
    return true;
}

}  // namespace halvern::str::utf8
