#include <halvern/console/sanitize.hpp>

namespace halvern::console {

namespace {

constexpr char kEscape = '\x1b';

// The index after the escape sequence that starts at `at` (an ESC).
std::size_t escape_end(std::string_view text, std::size_t at) {
    std::size_t next = at + 1;
    if (next >= text.size()) return next;
    const char kind = text[next++];
    if (kind == '[') {
        // CSI: parameters and intermediates, then one final byte from '@' to '~'.
        while (next < text.size()) {
            const auto byte = static_cast<unsigned char>(text[next++]);
            if (byte >= 0x40 && byte <= 0x7e) break;
        }
        return next;
    }
    if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {
        // A string sequence, ended by BEL or ESC '\'.
        while (next < text.size()) {
            if (text[next] == '\a') return next + 1;
            if (text[next] == kEscape && next + 1 < text.size() && text[next + 1] == '\\') return next + 2;
            ++next;
        }
        return next;
    }
    return next;
}

}  // namespace

std::string sanitize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == 0x1b) {
            at = escape_end(text, at);
            continue;
        }
        // C1 controls, U+0080 to U+009F, are 0xC2 0x80..0x9F in UTF-8.
        if (byte == 0xc2 && at + 1 < text.size()) {
            const auto second = static_cast<unsigned char>(text[at + 1]);
            if (second >= 0x80 && second <= 0x9f) {
                at += 2;
                continue;
            }
        }
        if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7f) {
            ++at;
            continue;
        }
        out.push_back(text[at++]);
    }
    return out;
}

}  // namespace halvern::console
