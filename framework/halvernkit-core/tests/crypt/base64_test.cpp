/*
 * Tests the base64 encoder and decoder in both alphabets. encode and decode use +, / and =
 * padding, while the url forms use - and _ with no padding. Decoding accepts only the one
 * canonical spelling of each byte string, so any text that decodes also re-encodes to itself.
 */
#include <halvern/crypt/base64.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

namespace halvern::crypt::base64 {
namespace {

// One case: raw bytes, then their standard and url spellings.
struct Known {
    std::string_view bytes;
    std::string_view standard;
    std::string_view url;
};

// RFC 4648 section 10, plus bytes that differ between the two alphabets.
constexpr Known kKnown[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff\xbf", "+/+/", "-_-_"},
};

TEST(Base64, EncodesAndDecodesTheKnownTexts) {
    for (const Known& known : kKnown) {
        SCOPED_TRACE(known.standard);
        EXPECT_EQ(encode(known.bytes), known.standard);
        EXPECT_EQ(decode(known.standard), std::optional<std::string>(known.bytes));
        EXPECT_EQ(encode_url(known.bytes), known.url);
        EXPECT_EQ(decode_url(known.url), std::optional<std::string>(known.bytes));
    }
}

TEST(Base64, DecodesOnlyTheCanonicalSpelling) {
    // Rejected: missing or extra padding, non-zero spare bits in the last character, padding in
    // the middle, whitespace anywhere and url-alphabet characters.
    for (std::string_view text : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "====", "Zg==Zg==", "Zm9v\n", " Zm9v",
                                  "Zm9v-_==", "Zg=a", "Zm 9v"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(decode(text), std::nullopt);
    }
    // The url decoder rejects padding, non-zero spare bits, a lone character that cannot make a
    // byte, and the standard-only characters.
    for (std::string_view text : {"Zg==", "Zh", "Z", "Zm9", "+/+/", "Zm9v="}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(decode_url(text), std::nullopt);
    }
}

// The standard alphabet the slow way: six bits at a time, for texts long enough to go through
// the block code paths.
std::string reference(std::string_view bytes) {
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    std::uint32_t bits = 0;
    int count = 0;
    for (unsigned char byte : bytes) {
        // bits gathers input eight bits at a time; each inner pass takes the top six pending bits,
        // leaving count below 6.
        bits = bits << 8 | byte;
        count += 8;
        while (count >= 6) text += kAlphabet[(bits >> (count -= 6)) & 63];
    }
    // Leftover bits are shifted up with zero fill. One leftover byte leaves 2 bits and becomes two
    // characters in all, and == then brings the length to a multiple of 4.
    if (count > 0) text += kAlphabet[(bits << (6 - count)) & 63];
    while (text.size() % 4 != 0) text += '=';
    return text;
}

TEST(Base64, LongTextsMatchTheBitByBitSpelling) {
    std::string bytes;
    // A fixed linear congruential sequence seeded with 7 adds one pseudo-random byte per length,
    // so every run tests the same texts from 0 to 200 bytes.
    std::uint32_t state = 7;
    for (std::size_t length = 0; length <= 200; ++length) {
        SCOPED_TRACE(length);
        const std::string text = reference(bytes);
        EXPECT_EQ(encode(bytes), text);
        EXPECT_EQ(decode(text), std::optional<std::string>(bytes));
        state = state * 1103515245 + 12345;
        bytes += static_cast<char>(state >> 16);
    }
}

TEST(Base64, EveryCharacterOutsideTheAlphabetFailsWhereverItStands) {
    // 96 bytes are 32 groups of three, so the text is 128 characters with no padding and every
    // character carries six data bits.
    const std::string text = reference(std::string(96, '\x5a'));
    ASSERT_EQ(text.size(), 128u);
    for (std::size_t at = 0; at < text.size(); ++at) {
        for (int byte = 0; byte < 256; ++byte) {
            const bool alphabet = std::isalnum(byte) || byte == '+' || byte == '/';
            std::string changed = text;
            changed[at] = static_cast<char>(byte);
            // With no padding position and no spare bits, any alphabet character gives a valid
            // text, and that text must re-encode unchanged.
            if (alphabet) {
                const auto decoded = decode(changed);
                ASSERT_TRUE(decoded) << at << " " << byte;
                EXPECT_EQ(reference(*decoded), changed);
            } else {
                ASSERT_EQ(decode(changed), std::nullopt) << at << " " << byte;
            }
        }
    }
}

}  // namespace
}  // namespace halvern::crypt::base64
