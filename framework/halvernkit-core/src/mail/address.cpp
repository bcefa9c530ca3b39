/*
 * Formats a mail address as the bare email, or as a name followed by <email>. The name is quoted
 * unless it holds only spaces, atom punctuation and alphanumeric code points.
 */
#include <halvern/mail/address.hpp>

#include "config/unicode.hpp"

#include <halvern/str/utf8.hpp>

namespace halvern::mail::address {
namespace {

bool stands_bare(std::string_view name) {
    constexpr std::string_view kAtomPunctuation = "!#$%&'*+-/=?^_`{|}~";
    for (std::size_t at = 0; at < name.size();) {
        const str::utf8::CodePoint c = str::utf8::decode(name, at);
        at += c.length;
        // Ill-formed UTF-8 forces the name into quotes.
        if (!c.well_formed) return false;
        if (c.value == U' ') continue;
        if (c.value < 0x80 && kAtomPunctuation.find(static_cast<char>(c.value)) != std::string_view::npos) continue;
        if (!config::unicode::is_alphanumeric(c.value)) return false;
    }
    return true;
}

}  // namespace

std::string Address::display() const {
    if (!name || name->empty()) return email;
    std::string out;
    // The 5 covers two quotes, the space and the two angle brackets.
    out.reserve(name->size() + email.size() + 5);
    // "Ann Lee" stands bare as Ann Lee <email>. "Lee, Ann" is quoted as "Lee, Ann" <email>,
    // because a comma is neither atom punctuation nor alphanumeric.
    if (stands_bare(*name)) {
        out += *name;
    } else {
        out += '"';
        for (char c : *name) {
            // Inside the quotes, each backslash and double quote gets a backslash before it.
            if (c == '\\' || c == '"') out += '\\';
            out += c;
        }
        out += '"';
    }
    out += " <";
    out += email;
    out += '>';
    return out;
}

}  // namespace halvern::mail::address
