#include <halvern/html/escape.hpp>

#include "str/utf8.hpp"

#include <array>
#include <cstdint>

namespace halvern::html {
namespace {

// The replacement of each byte, or an empty view for bytes that stay.
constexpr std::array<std::string_view, 256> kReplacements = [] {
    std::array<std::string_view, 256> table{};
    table['&'] = "&amp;";
    table['<'] = "&lt;";
    table['>'] = "&gt;";
    table['"'] = "&quot;";
    table['\''] = "&#039;";
    return table;
}();

constexpr std::array<std::uint8_t, 256> special_bytes(bool apostrophe) {
    std::array<std::uint8_t, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = kReplacements[i].empty() ? 0 : 1;
    if (!apostrophe) table['\''] = 0;
    return table;
}

constexpr std::array<std::uint8_t, 256> kIsSpecial = special_bytes(true);
constexpr std::array<std::uint8_t, 256> kIsSpecialButApostrophe = special_bytes(false);

bool is_forbidden_in_name(UChar32 c) noexcept {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
        case ' ': case '"': case '\'': case '/': case '=': case '>': return true;
        default: break;
    }
    if (c >= 0xFDD0 && c <= 0xFDEF) return true;
    return (c & 0xFFFF) >= 0xFFFE;
}

}  // namespace

void escape_into(std::string_view text, std::string& out, Quotes quotes) {
    const std::array<std::uint8_t, 256>& special = quotes == Quotes::both ? kIsSpecial : kIsSpecialButApostrophe;
    // The special characters are ASCII, so walking bytes is walking characters; runs of unchanged
    // text are found by a tight scan and copied in one step each.
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        std::size_t run = i;
        while (i < size && special[static_cast<unsigned char>(data[i])] == 0) ++i;
        out.append(data + run, i - run);
        if (i == size) break;
        out.append(kReplacements[static_cast<unsigned char>(data[i])]);
        ++i;
    }
}

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    escape_into(text, out);
    return out;
}

bool is_attribute_name(std::string_view name) noexcept {
    if (name.empty()) return false;
    bool allowed = true;
    str::detail::for_each_code_point(name, [&](UChar32 c, std::size_t, std::size_t) {
        if (is_forbidden_in_name(c)) allowed = false;
    });
    return allowed;
}

}  // namespace halvern::html
