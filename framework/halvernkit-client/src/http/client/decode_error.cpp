/*
 * Builds the text of client errors so that it can reach logs without credentials. URLs lose their
 * user info and, depending on the function, either their query or the values in it. Response
 * bodies have the string values of secret-named JSON members replaced, are trimmed of Unicode
 * white space and are cut to 120 code points. DecodeError::from_response applies these to a
 * response that could not be decoded.
 */
#include <halvern/http/client/decode_error.hpp>

#include <halvern/str/ascii.hpp>
#include <halvern/str/utf8.hpp>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

namespace halvern::http::client::error {

namespace {

// The limit counts code points, not bytes, so a cut never splits a UTF-8 sequence.
constexpr std::size_t kSummaryCharacters = 120;

}  // namespace

std::string url_without_credentials(std::string_view url) {
    std::string out;
    std::string_view rest = url;
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
        out.append(url.substr(0, scheme + 3));
        rest = url.substr(scheme + 3);
        auto authority_end = rest.find_first_of("/?#");
        auto at = rest.substr(0, authority_end).rfind('@');
        if (at != std::string_view::npos) rest.remove_prefix(at + 1);
    }
    // Query strings carry codes and tokens (sign-in endpoints put them there).
    out.append(rest.substr(0, rest.find_first_of("?#")));
    return out;
}

std::string redacted_url(std::string_view url, bool secret_path) {
    std::string_view rest = url;
    std::string out;
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
        out.append(url.substr(0, scheme + 3));
        rest = url.substr(scheme + 3);
        auto authority_end = rest.find_first_of("/?#");
        auto at = rest.substr(0, authority_end).rfind('@');
        if (at != std::string_view::npos) rest.remove_prefix(at + 1);
    }
    rest = rest.substr(0, rest.find('#'));
    auto question = rest.find('?');
    if (secret_path) {
        std::string_view before_query = rest.substr(0, question);
        out.append(before_query.substr(0, before_query.find('/')));
        out += "/REDACTED";
    } else {
        out.append(rest.substr(0, question));
    }
    if (question == std::string_view::npos) return out;
    out += '?';
    std::string_view query = rest.substr(question + 1);
    bool first = true;
    while (true) {
        auto amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        if (!first) out += '&';
        first = false;
        if (auto eq = part.find('='); eq != std::string_view::npos) {
            out.append(part.substr(0, eq));
            out += "=REDACTED";
        } else {
            out.append(part);
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

namespace {

// A case-insensitive substring test, so "access_token", "Client_Secret" and "new_password" all
// count.
bool names_a_secret(std::string_view name) {
    std::string lowered = str::ascii::lower(name);
    for (std::string_view word : {"token", "secret", "password"}) {
        if (lowered.find(word) != std::string::npos) return true;
    }
    return false;
}

// The end of the JSON string starting at `open` (its closing quote), or npos.
std::size_t string_end(std::string_view text, std::size_t open) {
    // A backslash skips the character after it, so an escaped quote, as in "a\"b", doesn't end the
    // string.
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i;
        }
    }
    return std::string_view::npos;
}

// The body with the string values of secret-named members replaced, read as JSON text without
// parsing it whole, so that a body cut short or not JSON at all is still shown as it came.
std::string redact_secret_members(std::string_view body) {
    std::string out;
    std::size_t i = 0;
    while (i < body.size()) {
        if (body[i] != '"') {
            out += body[i++];
            continue;
        }
        std::size_t end = string_end(body, i);
        // A string that never closes is copied through unchanged and ends the scan.
        if (end == std::string_view::npos) {
            out.append(body.substr(i));
            break;
        }
        // The name is taken raw, with its escapes left undecoded.
        std::string_view name = body.substr(i + 1, end - i - 1);
        out.append(body.substr(i, end - i + 1));
        i = end + 1;
        std::size_t j = i;
        while (j < body.size() && (body[j] == ' ' || body[j] == '\t' || body[j] == '\n' || body[j] == '\r')) ++j;
        // A string counts as a member name only when a ':' follows it after white space. Only
        // string values are replaced, so a number or object under a secret name is kept as it
        // came.
        if (j >= body.size() || body[j] != ':' || !names_a_secret(name)) continue;
        ++j;
        while (j < body.size() && (body[j] == ' ' || body[j] == '\t' || body[j] == '\n' || body[j] == '\r')) ++j;
        if (j >= body.size() || body[j] != '"') continue;
        std::size_t value_end = string_end(body, j);
        out.append(body.substr(i, j - i));
        out += "\"REDACTED\"";
        // If the secret value never closes, the rest of the body is dropped after the replacement.
        if (value_end == std::string_view::npos) return out;
        i = value_end + 1;
    }
    return out;
}

}  // namespace

std::optional<std::string> body_summary(std::string_view raw_body) {
    // Server answers echo credentials (token endpoints, sign-in errors); a summary reaches logs.
    std::string redacted = redact_secret_members(raw_body);
    std::string_view body = redacted;
    // Decode into code points, each ill-formed stretch one U+FFFD.
    std::vector<UChar32> points;
    for (const str::utf8::CodePoint c : str::utf8::code_points(body)) points.push_back(static_cast<UChar32>(c.value));
    std::size_t first = 0;
    std::size_t last = points.size();
    while (first < last && u_hasBinaryProperty(points[first], UCHAR_WHITE_SPACE)) ++first;
    while (last > first && u_hasBinaryProperty(points[last - 1], UCHAR_WHITE_SPACE)) --last;
    // An empty body, or one that is only white space, has no summary.
    if (first == last) return std::nullopt;
    bool truncated = last - first > kSummaryCharacters;
    // Example: 300 code points left after trimming keep the first 120, followed by "
    // (truncated...)".
    if (truncated) last = first + kSummaryCharacters;
    std::string out;
    for (std::size_t i = first; i < last; ++i) {
        std::uint8_t buffer[4];
        std::int32_t written = 0;
        // Each code point is encoded back to UTF-8; four bytes hold the longest sequence.
        U8_APPEND_UNSAFE(buffer, written, points[i]);
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(written));
    }
    if (truncated) out += " (truncated...)";
    return out;
}

DecodeError DecodeError::from_response(std::string_view url, std::uint16_t status, std::string_view type_name,
                                       std::shared_ptr<const halvern::error::DynError> source, std::string_view body) {
    return DecodeError{url_without_credentials(url), status, type_name, std::move(source), body_summary(body)};
}

}  // namespace halvern::http::client::error
