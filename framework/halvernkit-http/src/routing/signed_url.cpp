/*
 * Checks signed links. The query is split on '&', the "signature" pair is set aside, and ignored
 * names are dropped. The kept segments, as written, are joined to the lowercased root and the path
 * to form the text whose hex HMAC must match under the current key or a previous one. An "expires"
 * pair stays in the signed text and is then compared with `now`, in seconds since the epoch.
 */
#include <halvern/routing/signed_url.hpp>

#include <halvern/config/app.hpp>
#include <halvern/crypt/hmac.hpp>
#include <halvern/http/input.hpp>
#include <halvern/str/ascii.hpp>

#include <algorithm>
#include <charconv>
#include <optional>

namespace halvern::routing::signed_url {

namespace {

// An empty query yields one empty segment, and "a&&b" yields an empty segment between the two;
// each segment is a view into `query`.
std::vector<std::string_view> split_query(std::string_view query) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (true) {
        auto end = query.find('&', start);
        segments.push_back(query.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return segments;
        start = end + 1;
    }
}

// The decoded name and value of one segment: the first pair it yields, empty for none.
std::pair<std::string, std::string> decode_segment(std::string_view segment) {
    auto pairs = http::input::url_decoded_pairs(segment, 1);
    if (!pairs || pairs->empty()) return {};
    return std::move(pairs->front());
}

// Only digits are accepted after an optional '+'. from_chars also refuses a value past the uint64
// range, so an overflowing expiry makes the link invalid.
std::optional<std::uint64_t> parse_expiry(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return str::ascii::is_digit(c); })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string signed_text(std::string_view root_url, std::string_view path, const std::vector<std::string_view>& segments) {
    // Scheme and host are case-insensitive: "HTTP://Journal.test:80" is the link signed as
    // "http://journal.test".
    std::string root = str::ascii::lower(root_url);
    // Default ports are dropped after lowercasing, so the check sees the root as a browser would
    // normalise it.
    if (root.starts_with("http://") && root.ends_with(":80")) {
        root.resize(root.size() - 3);
    } else if (root.starts_with("https://") && root.ends_with(":443")) {
        root.resize(root.size() - 4);
    }
    std::string text = root + std::string(path);
    while (text.ends_with('/')) text.pop_back();
    std::string joined;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) joined += '&';
        joined += segments[i];
    }
    // No '?' is added when no segment remains to sign.
    if (!joined.empty()) text += "?" + joined;
    return text;
}

Outcome check(const config::app::App& app, std::string_view root_url, std::string_view path, std::string_view query,
              const std::vector<std::string>& ignore, std::uint64_t now, const std::vector<std::string>& always_signed) {
    std::vector<std::string_view> kept;
    std::vector<std::string> signatures;
    std::vector<std::string> expiries;
    // Segments are compared by decoded name but kept raw, so the signature covers the query
    // exactly as it was sent.
    for (std::string_view segment : split_query(query)) {
        auto [name, value] = decode_segment(segment);
        if (name == "signature") {
            signatures.push_back(std::move(value));
            continue;
        }
        if (name == "expires") {
            expiries.push_back(std::move(value));
        } else if ((contains(app.signed_url_ignore, name) && !contains(always_signed, name)) || contains(ignore, name)) {
            continue;
        }
        kept.push_back(segment);
    }
    // There must be exactly one signature and at most one expiry; a repeated one makes the link
    // invalid.
    if (signatures.size() != 1 || expiries.size() > 1) return Outcome::invalid;
    std::string text = signed_text(root_url, path, kept);
    std::vector<std::string_view> keys;
    if (app.key) keys.push_back(*app.key);
    for (const auto& key : app.previous_keys) keys.push_back(key);
    // Keys are tried in order, current first; an empty key never matches.
    bool good = std::any_of(keys.begin(), keys.end(), [&](std::string_view key) {
        return !key.empty() && crypt::hmac::verify_hex(key, {std::string_view(text)}, signatures.front());
    });
    if (!good) return Outcome::invalid;
    // A link without an expiry never expires, and one whose expiry equals `now` is still valid.
    if (expiries.empty()) return Outcome::valid;
    auto expiry = parse_expiry(expiries.front());
    if (!expiry) return Outcome::invalid;
    return *expiry < now ? Outcome::expired : Outcome::valid;
}

std::uint64_t seconds_since_epoch(std::chrono::system_clock::time_point time) noexcept {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    // Times before the epoch count as 0.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace halvern::routing::signed_url
