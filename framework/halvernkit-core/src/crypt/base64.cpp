#include <halvern/crypt/base64.hpp>

#include <array>
#include <cstdint>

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

void encode_with(std::string& out, std::string_view bytes, std::string_view alphabet, bool pad) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t full = bytes.size() / 3 * 3;
    const std::size_t start = out.size();
    out.resize(start + (bytes.size() + 2) / 3 * 4);
    char* at = out.data() + start;
    for (std::size_t i = 0; i < full; i += 3) {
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
    for (std::size_t i = 0; i < full; i += 4) {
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
