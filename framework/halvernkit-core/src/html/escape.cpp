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

constexpr std::array<std::uint8_t, 256> kIsSpecial = [] {
    std::array<std::uint8_t, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = kReplacements[i].empty() ? 0 : 1;
    return table;
}();

bool is_forbidden_in_name(UChar32 c) noexcept {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
        case ' ': case '"': case '\'': case '/': case '=': case '>': return true;
        default: break;
    }
    if (c >= 0xFDD0 && c <= 0xFDEF) return true;
    return (c & 0xFFFF) >= 0xFFFE;
}

// The special characters are ASCII, so walking bytes is walking characters; runs of unchanged
// text are found by a tight scan and copied in one step each. Kept out of line: the one copy of the
// loop is the one the compiler makes fastest.
[[gnu::noinline]] void escape_all(std::string_view text, std::string& out) {
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        std::size_t run = i;
        while (i < size && kIsSpecial[static_cast<unsigned char>(data[i])] == 0) ++i;
        out.append(data + run, i - run);
        if (i == size) break;
        out.append(kReplacements[static_cast<unsigned char>(data[i])]);
        ++i;
    }
}

}  // namespace

void escape_into(std::string_view text, std::string& out, Quotes quotes) {
    if (quotes == Quotes::both) return escape_all(text, out);
    // The apostrophes stay: the text between them is escaped.
    while (true) {
        const std::size_t apostrophe = text.find('\'');
        escape_all(text.substr(0, apostrophe), out);
        if (apostrophe == std::string_view::npos) return;
        out += '\'';
        text.remove_prefix(apostrophe + 1);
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
