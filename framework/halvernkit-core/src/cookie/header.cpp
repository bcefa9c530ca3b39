/*
 * Writes Set-Cookie header values and reads both Set-Cookie and Cookie headers. Names and values
 * are percent-encoded on the way out and decoded on the way in, so any bytes survive a round trip.
 * Attributes go out as given and come back through read_attribute, which ignores names it doesn't
 * know.
 */
#include <halvern/cookie/header.hpp>

#include <halvern/str/ascii.hpp>
#include <halvern/str/percent.hpp>
#include <halvern/str/utf8.hpp>

#include "cookie/http_date.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>

namespace halvern::cookie {
namespace {

// RFC 6265 cookie-octets; "%" is the escape character, so it is escaped too.
constexpr str::percent::KeepSet kValueKept = str::percent::KeepSet::of([](unsigned char c) {
    // The kept set excludes control bytes, space, double quote, comma, semicolon, backslash, DEL
    // and "%"; every other byte is escaped.
    return c == 0x21 || (c >= 0x23 && c <= 0x2B && c != 0x25) || (c >= 0x2D && c <= 0x3A) ||
           (c >= 0x3C && c <= 0x5B) || (c >= 0x5D && c <= 0x7E);
});

// RFC 6265 names are HTTP tokens: visible ASCII without the separators.
constexpr str::percent::KeepSet kNameKept =
    str::percent::KeepSet::of([](unsigned char c) { return c > 0x20 && c < 0x7F; }).without("()<>@,;:\\\"/[]?={}%");

// Returns -1 for anything that isn't a hex digit.
int hex_value(char c) noexcept {
    if (str::ascii::is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only a "%" followed by two hex digits is decoded; anything else stays as written. So "a%3Db"
// gives "a=b", while "100%" and "%zz" come through unchanged.
std::string decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high << 4 | low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Only spaces and tabs are trimmed.
std::string_view trim(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// An attribute text that may stand in a header: visible ASCII, spaces and tabs, and no ";",
// which would end the attribute and start another.
bool is_attribute_text(std::string_view text) noexcept {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Rejects ";", DEL and every byte above it, and every control byte other than tab.
        if (c == ';' || byte >= 0x7F || (byte < 0x20 && c != '\t')) return false;
    }
    return true;
}

// "name=value" read from one part; none without "=" or with an empty name.
std::optional<RequestCookie> read_pair(std::string_view part) {
    // The first "=" splits the part, so "a=b=c" has the value "b=c", and the value may be empty.
    // Both halves are trimmed before decoding: " sid = x " gives "sid" and "x".
    const std::size_t equals = part.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view name = trim(part.substr(0, equals));
    if (name.empty()) return std::nullopt;
    return RequestCookie{decode(name), decode(trim(part.substr(equals + 1)))};
}

std::optional<std::chrono::seconds> read_max_age(std::string_view text) {
    std::int64_t seconds = 0;
    const char* end = text.data() + text.size();
    auto [at, failed] = std::from_chars(text.data(), end, seconds);
    // Accepts signed whole numbers only: "-1" gives -1 s, while "10s", " 10", an empty text or an
    // out-of-range number give none.
    if (failed != std::errc() || at != end || text.empty() || text.front() == '+') return std::nullopt;
    return std::chrono::seconds(seconds);
}

std::optional<SameSite> read_same_site(std::string_view text) {
    // Matching is case-insensitive, so "STRICT" reads as strict.
    const std::string lower = str::ascii::lower(text);
    if (lower == "lax") return SameSite::lax;
    if (lower == "strict") return SameSite::strict;
    if (lower == "none") return SameSite::none;
    return std::nullopt;
}

std::string_view same_site_text(SameSite same_site) noexcept {
    switch (same_site) {
    case SameSite::lax: return "Lax";
    case SameSite::strict: return "Strict";
    case SameSite::none: return "None";
    }
    // Reached only for a value outside the enumerators.
    return "Lax";
}

void read_attribute(Cookie& cookie, std::string_view part) {
    const std::size_t equals = part.find('=');
    // Without "=", the whole part is the name and the value is empty.
    const std::string name = str::ascii::lower(trim(part.substr(0, equals)));
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : trim(part.substr(equals + 1));
    auto& attributes = cookie.attributes;
    // Attribute names match case-insensitively and unknown ones are ignored. Secure and HttpOnly
    // turn on by name alone, whatever value follows.
    if (name == "path") attributes.path = std::string(value);
    else if (name == "domain") attributes.domain = std::string(value);
    else if (name == "secure") attributes.secure = true;
    else if (name == "httponly") attributes.http_only = true;
    else if (name == "samesite") {
        // An unreadable SameSite, Max-Age or Expires keeps what an earlier attribute set; a later
        // valid one overrides it.
        if (auto same_site = read_same_site(value)) attributes.same_site = same_site;
    } else if (name == "max-age") {
        if (auto max_age = read_max_age(value)) cookie.max_age = max_age;
    } else if (name == "expires") {
        if (auto expires = detail::parse_http_date(value)) cookie.expires = expires;
    }
}

template <class Visit>
void for_each_part(std::string_view text, Visit visit) {
    // Every piece is visited, empty ones too: "a;;b" visits "a", "" and "b", and an empty text
    // yields one empty piece.
    while (true) {
        const std::size_t end = text.find(';');
        visit(text.substr(0, end));
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

std::optional<std::string> header_value(const Cookie& cookie) {
    const auto& attributes = cookie.attributes;
    // Path and Domain are written as given, so one that could break the header line makes the
    // whole cookie unwritable.
    if ((attributes.path && !is_attribute_text(*attributes.path)) ||
        (attributes.domain && !is_attribute_text(*attributes.domain))) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(cookie.name.size() + cookie.value.size() + 64);
    str::percent::encode_into(out, cookie.name, kNameKept);
    out += '=';
    str::percent::encode_into(out, cookie.value, kValueKept);
    if (attributes.path) out.append("; Path=").append(*attributes.path);
    if (attributes.domain) out.append("; Domain=").append(*attributes.domain);
    // Written for any count, including zero and negative ones.
    if (cookie.max_age) fmt::format_to(std::back_inserter(out), "; Max-Age={}", cookie.max_age->count());
    if (cookie.expires) out.append("; Expires=").append(detail::format_http_date(*cookie.expires));
    // Secure and HttpOnly appear only when set to true; unset counts as off.
    if (attributes.secure.value_or(false)) out += "; Secure";
    if (attributes.http_only.value_or(false)) out += "; HttpOnly";
    if (attributes.same_site) out.append("; SameSite=").append(same_site_text(*attributes.same_site));
    return out;
}

std::optional<Cookie> parse_header(std::string_view header) {
    // Invalid UTF-8 rejects the whole header.
    if (!str::utf8::is_valid(header)) return std::nullopt;
    const std::size_t end = header.find(';');
    auto pair = read_pair(header.substr(0, end));
    // The first part must be a name=value pair with a non-empty name.
    if (!pair) return std::nullopt;
    Cookie cookie;
    cookie.name = std::move(pair->name);
    cookie.value = std::move(pair->value);
    if (end != std::string_view::npos) for_each_part(header.substr(end + 1), [&](std::string_view part) {
        // Parts that are blank after trimming are skipped.
        if (!trim(part).empty()) read_attribute(cookie, part);
    });
    return cookie;
}

std::vector<RequestCookie> request_cookies(std::span<const std::string_view> cookie_headers) {
    std::vector<RequestCookie> cookies;
    for (std::string_view header : cookie_headers) {
        // A header with invalid UTF-8 is skipped whole; the other headers still count.
        if (!str::utf8::is_valid(header)) continue;
        for_each_part(header, [&](std::string_view part) {
            // Parts without a pair are dropped, and duplicate names are all kept, in header order.
            if (auto pair = read_pair(trim(part))) cookies.push_back(std::move(*pair));
        });
    }
    return cookies;
}

}  // namespace halvern::cookie
