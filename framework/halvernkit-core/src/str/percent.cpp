/*
 * Percent-encodes bytes. encode copies the bytes the given KeepSet keeps and writes every other
 * byte as '%' followed by two upper-case hex digits. form_encode_into uses a fixed set and turns
 * spaces into '+'.
 */
#include <halvern/str/percent.hpp>

namespace halvern::str::percent {

namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";
// The unreserved set with '~' taken out and '*' added.
constexpr KeepSet kFormKept = KeepSet::unreserved().without("~").with("*");

}  // namespace

void append_escape(std::string& out, unsigned char byte) {
    // High nibble first: byte 0x2F is written as "%2F".
    const char escape[3] = {'%', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
    out.append(escape, 3);
}

void encode_into(std::string& out, std::string_view text, const KeepSet& keep) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (keep.keeps(byte)) {
            out += c;
        } else {
            append_escape(out, byte);
        }
    }
}

std::string encode(std::string_view text, const KeepSet& keep) {
    std::string out;
    out.reserve(text.size());
    encode_into(out, text, keep);
    return out;
}

void form_encode_into(std::string& out, std::string_view text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (kFormKept.keeps(byte)) {
            out += c;
        } else if (c == ' ') {
            // A space that the set doesn't keep is written as '+', not as "%20".
            out += '+';
        } else {
            append_escape(out, byte);
        }
    }
}

}  // namespace halvern::str::percent
