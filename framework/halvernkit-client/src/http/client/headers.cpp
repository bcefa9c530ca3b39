/*
 * Keeps a list of HTTP header entries whose names are lowered on entry and matched without regard
 * to ASCII case, with checks for header name and value syntax. insert replaces every entry of a
 * name, while append keeps duplicates in order. get returns the first match, and get_text accepts
 * it only as printable ASCII. debug prints all entries but masks the value of any entry that is
 * marked sensitive or whose name looks secret.
 */
#include <halvern/http/client/headers.hpp>

#include <halvern/error/dyn_error.hpp>
#include <halvern/str/ascii.hpp>

#include <algorithm>

namespace halvern::http::client {

namespace {

// Compares ASCII case-insensitively, so "Content-Type" matches "content-type". Bytes outside ASCII
// must be equal exactly.
bool same_name(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return str::ascii::to_lower(x) == str::ascii::to_lower(y);
           });
}

// Token characters of an HTTP field name: letters, digits and the listed symbols. Space, ':' and
// any control byte are excluded.
bool is_token_char(char c) noexcept {
    if (str::ascii::is_alphanumeric(c)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

void Headers::insert(std::string_view name, std::string value, bool sensitive) {
    // Removes every existing entry with this name, not just the first, then appends one at the
    // end.
    remove(name);
    append(name, std::move(value), sensitive);
}

void Headers::append(std::string_view name, std::string value, bool sensitive) {
    entries_.push_back(Entry{str::ascii::lower(name), std::move(value), sensitive});
}

void Headers::remove(std::string_view name) {
    std::erase_if(entries_, [&](const Entry& entry) { return same_name(entry.name, name); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const Entry& entry : entries_) {
        // With duplicates, only the earliest appended value is returned.
        if (same_name(entry.name, name)) return std::string_view(entry.value);
    }
    return std::nullopt;
}

std::optional<std::string_view> Headers::get_text(std::string_view name) const {
    std::optional<std::string_view> value = get(name);
    if (!value) return std::nullopt;
    for (char c : *value) {
        auto byte = static_cast<unsigned char>(c);
        // Tab is allowed, but any other control byte, DEL, or byte at or above 0x80 makes the
        // whole value count as absent.
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
    }
    return value;
}

std::string Headers::debug() const {
    std::string out = "{";
    bool first = true;
    for (const Entry& entry : entries_) {
        if (!first) out += ", ";
        first = false;
        halvern::error::append_debug_quoted(out, entry.name);
        out += ": ";
        // The name check is applied here as well, so a header such as "x-api-key" is masked even
        // if it was appended with sensitive false.
        if (entry.sensitive || is_secret_header_name(entry.name)) {
            out += "Sensitive";
        } else {
            halvern::error::append_debug_quoted(out, entry.value);
        }
    }
    out += "}";
    return out;
}

bool is_valid_header_name(std::string_view name) noexcept {
    // An empty name is rejected.
    return !name.empty() && std::all_of(name.begin(), name.end(), is_token_char);
}

bool is_valid_header_value(std::string_view value) noexcept {
    return std::none_of(value.begin(), value.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        // Rejects control bytes other than tab, and DEL; bytes at or above 0x80 pass.
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

bool is_secret_header_name(std::string_view name) noexcept {
    std::string lowered = str::ascii::lower(name);
    if (lowered == "set-cookie" || lowered == "cookie") return true;
    // Substring match on the lowered name, so "Authorization" is caught by "auth".
    for (std::string_view word : {"token", "secret", "key", "auth"}) {
        if (lowered.find(word) != std::string::npos) return true;
    }
    return false;
}

}  // namespace halvern::http::client
