#include <halvern/crypt/base64.hpp>

#include <array>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace halvern::crypt::base64 {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t kInvalid = 0xFF;

using DecodeTable = std::array<std::uint8_t, 256>;

constexpr DecodeTable decode_table(std::string_view alphabet) {
    DecodeTable table{};
    table.fill(kInvalid);
    for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr DecodeTable kStandardTable = decode_table(kStandard);
constexpr DecodeTable kUrlTable = decode_table(kUrl);

// The standard alphabet 24 bytes (encoding) or 32 characters (decoding) at a time with AVX2, on
// processors that have it; the scalar code below does the rest of a text and runs everywhere else.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define HALVERN_BASE64_AVX2 1

bool has_avx2() noexcept {
    static const bool available = [] {
        __builtin_cpu_init();  // also when first asked before the program's constructors ran
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
}

// Encodes whole blocks of 24 bytes while 28 can be read; returns the bytes used. `out` has room
// for their 32 characters each.
__attribute__((target("avx2"))) std::size_t encode_blocks(const unsigned char* in, std::size_t size, char* out) {
    // Each 32-bit word takes three bytes a, b, c as b, a, c, b, so that two 16-bit multiplies move
    // the four 6-bit groups into the four bytes of the word.
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                            1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    // What to add to a 6-bit value to make its character, by the range it falls in.
    const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,  //
                                             65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    std::size_t used = 0;
    while (size - used >= 28) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + used));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + used + 12));
        const __m256i bytes = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), spread);
        const __m256i first_third = _mm256_mulhi_epu16(_mm256_and_si256(bytes, _mm256_set1_epi32(0x0fc0fc00)),
                                                       _mm256_set1_epi32(0x04000040));
        const __m256i second_fourth = _mm256_mullo_epi16(_mm256_and_si256(bytes, _mm256_set1_epi32(0x003f03f0)),
                                                         _mm256_set1_epi32(0x01000010));
        const __m256i values = _mm256_or_si256(first_third, second_fourth);
        // 0 for A-Z, 1 for a-z, 2-11 for the digits, 12 for "+", 13 for "/".
        __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
        range = _mm256_sub_epi8(range, _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
        const __m256i text = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), text);
        used += 24;
        out += 32;
    }
    return used;
}

// Decodes whole blocks of 32 characters while `out` has room for 32 bytes, and stops before a
// block that holds anything but alphabet characters (padding included); returns the characters
// used.
__attribute__((target("avx2"))) std::size_t decode_blocks(const unsigned char* in, std::size_t size,
                                                          unsigned char* out, std::size_t room) {
    // A character is in the alphabet when the bits its low nibble selects in `by_low` and its
    // high nibble in `by_high` have none in common; `shifts` maps the high nibble ("/" apart) to
    // what makes the character its 6-bit value.
    const __m256i by_low = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                                            0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                            0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i by_high = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                             0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                             0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i shifts = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                            0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i slash = _mm256_set1_epi8(0x2F);
    // The three bytes of each 32-bit word, in order, then the words' bytes packed together.
    const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                          2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
    std::size_t used = 0;
    while (size - used >= 32 && room >= 32) {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + used));
        const __m256i high_nibbles = _mm256_and_si256(_mm256_srli_epi32(text, 4), slash);
        const __m256i low = _mm256_shuffle_epi8(by_low, _mm256_and_si256(text, slash));
        const __m256i high = _mm256_shuffle_epi8(by_high, high_nibbles);
        if (!_mm256_testz_si256(low, high)) break;
        const __m256i shift = _mm256_shuffle_epi8(shifts, _mm256_add_epi8(_mm256_cmpeq_epi8(text, slash), high_nibbles));
        const __m256i values = _mm256_add_epi8(text, shift);
        // Four 6-bit values to one 24-bit number per word, then the numbers' bytes in order.
        const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pack), lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
        used += 32;
        out += 24;
        room -= 24;
    }
    return used;
}
#endif

void encode_with(std::string& out, std::string_view bytes, std::string_view alphabet, bool pad) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t full = bytes.size() / 3 * 3;
    const std::size_t start = out.size();
    out.resize(start + (bytes.size() + 2) / 3 * 4);
    char* at = out.data() + start;
    std::size_t i = 0;
#ifdef HALVERN_BASE64_AVX2
    if (alphabet.data() == kStandard.data() && has_avx2()) {
        i = encode_blocks(in, bytes.size(), at);
        at += i / 3 * 4;
    }
#endif
    for (; i < full; i += 3) {
        const std::uint32_t group = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
        at[0] = alphabet[group >> 18];
        at[1] = alphabet[(group >> 12) & 63];
        at[2] = alphabet[(group >> 6) & 63];
        at[3] = alphabet[group & 63];
        at += 4;
    }
    const std::size_t left = bytes.size() - full;
    if (left > 0) {
        std::uint32_t group = std::uint32_t{in[full]} << 16;
        if (left == 2) group |= std::uint32_t{in[full + 1]} << 8;
        *at++ = alphabet[group >> 18];
        *at++ = alphabet[(group >> 12) & 63];
        if (left == 2) *at++ = alphabet[(group >> 6) & 63];
        if (pad) {
            if (left == 1) *at++ = '=';
            *at++ = '=';
        }
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
}

// Decodes `text` whose padding, if any, has already been removed; `tail` is its length mod 4.
bool decode_unpadded(std::string& out, std::string_view text, const DecodeTable& table) {
    const std::size_t tail = text.size() % 4;
    if (tail == 1) return false;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t full = text.size() - tail;
    out.resize(full / 4 * 3 + (tail == 0 ? 0 : tail - 1));
    auto* at = reinterpret_cast<unsigned char*>(out.data());
    std::uint8_t invalid = 0;
    std::size_t i = 0;
#ifdef HALVERN_BASE64_AVX2
    if (&table == &kStandardTable && has_avx2()) {
        i = decode_blocks(in, full, at, out.size());
        at += i / 4 * 3;
    }
#endif
    for (; i < full; i += 4) {
        const std::uint8_t a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]], d = table[in[i + 3]];
        invalid |= (a | b | c | d) & 0x80;
        const std::uint32_t group = std::uint32_t{a} << 18 | std::uint32_t{b} << 12 | std::uint32_t{c} << 6 | d;
        at[0] = static_cast<unsigned char>(group >> 16);
        at[1] = static_cast<unsigned char>(group >> 8);
        at[2] = static_cast<unsigned char>(group);
        at += 3;
    }
    if (invalid != 0) return false;
    if (tail == 0) return true;
    const std::uint8_t a = table[in[full]], b = table[in[full + 1]];
    const std::uint8_t c = tail == 3 ? table[in[full + 2]] : 0;
    if (((a | b | c) & 0x80) != 0) return false;
    const std::uint32_t group = std::uint32_t{a} << 18 | std::uint32_t{b} << 12 | std::uint32_t{c} << 6;
    // The bits below the last whole byte must be zero, or two texts would spell the same bytes.
    const std::uint32_t spare = tail == 2 ? group & 0xFFFF : group & 0xFF;
    if (spare != 0) return false;
    at[0] = static_cast<unsigned char>(group >> 16);
    if (tail == 3) at[1] = static_cast<unsigned char>(group >> 8);
    return true;
}

}  // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    encode_with(out, bytes, kStandard, true);
    return out;
}

void encode_to(std::string& out, std::string_view bytes) { encode_with(out, bytes, kStandard, true); }

bool decode_to(std::string& out, std::string_view text) {
    if (text.size() % 4 != 0) return false;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    // A group of two or three characters stands only in the last place, and only padded.
    return decode_unpadded(out, text.substr(0, text.size() - padding), kStandardTable);
}

std::optional<std::string> decode(std::string_view text) {
    std::string out;
    if (!decode_to(out, text)) return std::nullopt;
    return out;
}

std::string encode_url(std::string_view bytes) {
    std::string out;
    encode_with(out, bytes, kUrl, false);
    return out;
}

std::optional<std::string> decode_url(std::string_view text) {
    std::string out;
    if (!decode_unpadded(out, text, kUrlTable)) return std::nullopt;
    return out;
}

}  // namespace halvern::crypt::base64
