/*
 * Derives facts about a request from its headers and URI: the root URL, the content kind, the
 * client address, cookies, prefetch hints and the content types the client accepts. root_url joins
 * scheme_of and root_authority, and each prefers a well-formed x-forwarded-* value, then the host
 * header or the URI. Every host they would use is validated. The accept helpers share one parser,
 * each_accepted, which reads the header lines in place: accepts sorts the ranges, while wants_json
 * and expects_json pick the best range without sorting. ip prefers the client that the proxies
 * middleware recorded.
 */
#include <halvern/http/request.hpp>

#include <halvern/http/middleware/proxies.hpp>
#include <halvern/http/request_id.hpp>
#include <halvern/str/ascii.hpp>

#include <halvern/cookie/header.hpp>
#include <halvern/crypt/encrypter.hpp>
#include <halvern/str/text.hpp>

#include <boost/asio/ip/address_v6.hpp>

#include <algorithm>
#include <array>
#include <charconv>

namespace halvern::http::request {

namespace {

// Only spaces and tabs are trimmed.
std::string_view trim(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The first item of a comma list, trimmed: " https , http" gives "https".
std::string_view first_item(std::string_view value) noexcept { return trim(value.substr(0, value.find(','))); }

// One to five ASCII digits, the part after ':' in an authority.
bool is_port(std::string_view digits) noexcept {
    return !digits.empty() && digits.size() <= 5 &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return str::ascii::is_digit(c); });
}

// The characters of a host name, as a table: every request's host is checked, twice.
constexpr std::array<bool, 256> kNameChars = [] {
    // Letters, digits, '-', '.' and '_' are marked; every other byte, including all above 127,
    // stays false.
    std::array<bool, 256> table{};
    for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (char c : {'-', '.', '_'}) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

bool is_name_char(char c) noexcept { return kNameChars[static_cast<unsigned char>(c)]; }

// The scheme of `root_url` as it stands, still to be lowered.
std::string_view scheme_of(const headers::HeaderMap& headers, const uri::Uri& uri) noexcept {
    if (auto forwarded = headers::text(headers, "x-forwarded-proto")) {
        std::string_view proto = first_item(*forwarded);
        // Any other forwarded value is ignored in favour of the URI's scheme, else "http". The
        // result keeps its case for root_url to lower.
        if (str::ascii::iequals(proto, "http") || str::ascii::iequals(proto, "https")) return proto;
    }
    if (auto scheme = uri.scheme()) return *scheme;
    return "http";
}

}  // namespace

std::string_view root_authority(const headers::HeaderMap& headers, const uri::Uri& uri) noexcept {
    if (auto forwarded = headers::text(headers, "x-forwarded-host")) {
        std::string_view host = first_item(*forwarded);
        // "a.test, b.test" yields "a.test". A forwarded host that fails validation falls through
        // to the host header, then the URI authority, then "localhost".
        if (!host.empty() && is_valid_authority(host)) return host;
    }
    if (auto host = headers::text(headers, "host"); host && is_valid_authority(*host)) return *host;
    if (auto authority = uri.authority(); authority && is_valid_authority(*authority)) return *authority;
    return "localhost";
}

bool is_valid_authority(std::string_view authority) noexcept {
    std::string_view rest;
    // A bracketed part must hold a valid IPv6 literal: "[::1]:8080" passes, while "[::1" and
    // "[zz]" fail.
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        boost::system::error_code ec;
        boost::asio::ip::make_address_v6(authority.substr(1, close - 1), ec);
        if (ec) return false;
        rest = authority.substr(close + 1);
    } else {
        // The name is the leading run of name characters, and whatever follows must be ':' and a
        // port. "a.test:8080" passes, "a test" leaves " test" and fails, and ":80" has no name and
        // fails.
        auto end = std::find_if(authority.begin(), authority.end(), [](char c) { return !is_name_char(c); });
        auto name_size = static_cast<std::size_t>(end - authority.begin());
        if (name_size == 0) return false;
        rest = authority.substr(name_size);
    }
    if (rest.empty()) return true;
    return rest.front() == ':' && is_port(rest.substr(1));
}

std::string root_url(const headers::HeaderMap& headers, const uri::Uri& uri) {
    // Sized once: most roots are longer than a string holds in place.
    std::string_view scheme = scheme_of(headers, uri);
    std::string_view authority = root_authority(headers, uri);
    std::string root;
    root.reserve(scheme.size() + 3 + authority.size());
    root += scheme;
    for (char& c : root) c = str::ascii::to_lower(c);
    root += std::string_view("://");
    root += authority;
    return root;
}

ContentKind content_kind_of(const headers::HeaderMap& headers) {
    std::string_view value = headers::text(headers, "content-type").value_or("");
    // Parameters after ';' are dropped and the type is lowered, so "Application/JSON;
    // charset=utf-8" is json.
    std::string media = str::ascii::lower(trim(value.substr(0, value.find(';'))));
    if (media == "application/json") return ContentKind::json;
    if (media == "application/x-www-form-urlencoded") return ContentKind::form;
    if (media == "multipart/form-data") return ContentKind::multipart;
    // Suffix types such as "application/problem+json" count as JSON too, after the exact matches.
    if (media.ends_with("+json")) return ContentKind::json;
    return ContentKind::other;
}

const request_id::RequestId* Request::request_id() const noexcept {
    return extensions().get<request_id::RequestId>();
}

std::string Request::root() const { return root_url(headers(), uri()); }

boost::asio::ip::address Request::ip() const {
    if (const auto* client = extensions().get<middleware::proxies::TrustedClient>()) return client->ip;
    if (const auto& peer = this->peer()) return peer->ip;
    return boost::asio::ip::address_v4::any();
}

std::string Request::url() const {
    std::string out = root();
    std::string tail = uri().path_and_query();
    // Path and query, or "/" when they yield nothing.
    out += tail.empty() ? "/" : tail;
    return out;
}

std::string Request::full_url() const {
    std::string out = root();
    std::string_view path = this->path();
    // The path alone, without the query, or "/" when it is empty.
    out += path.empty() ? std::string_view("/") : path;
    return out;
}

std::optional<std::string> Request::cookie(std::string_view name) const {
    for (cookie::RequestCookie& found : cookie::request_cookies(headers())) {
        // The first cookie whose name matches exactly; its value is moved out of the freshly
        // parsed list.
        if (found.name == name) return std::move(found.value);
    }
    return std::nullopt;
}

std::shared_ptr<const config::Config> Request::config() const {
    const auto* config = extensions().get<std::shared_ptr<const config::Config>>();
    // Without a config extension the result is a null pointer.
    return config != nullptr ? *config : nullptr;
}

Result<crypt::Encrypter> Request::encrypter() const {
    crypt::EncrypterResult found = crypt::encrypter(extensions());
    // The encrypter's own error is wrapped in the framework's error type.
    if (!found) return std::unexpected(error::Error::make(std::move(found).error()));
    return std::move(*found);
}

// The value is compared exactly and with case kept; a missing header gives false.
bool Request::is_ajax() const noexcept { return headers().get("x-requested-with") == "XMLHttpRequest"; }

bool Request::is_prefetch() const noexcept {
    for (std::string_view name : {"sec-purpose", "purpose", "x-moz"}) {
        auto value = headers::text(headers(), name);
        if (!value) continue;
        // For sec-purpose only the part before ';' counts, so "prefetch;prerender" is a prefetch;
        // the other headers are compared whole.
        std::string_view purpose = name == "sec-purpose" ? value->substr(0, value->find(';')) : *value;
        if (headers::name_equals(trim(purpose), "prefetch")) return true;
    }
    return false;
}

namespace {

// Calls `on_range(type, quality)` for each media range of every "accept" header, in header
// order: the type trimmed (case kept), the quality its last valid "q" parameter, else 1.
template <class OnRange>
void each_accepted(const headers::HeaderMap& headers, OnRange on_range) {
    // The lines read in place: every JSON error page asks, and a list of them costs an allocation.
    for (const headers::Entry& line : headers) {
        // The map keeps its names lowered.
        if (line.name != "accept") continue;
        std::string_view header = line.value;
        while (!header.empty()) {
            auto comma = header.find(',');
            std::string_view entry = header.substr(0, comma);
            header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
            auto semicolon = entry.find(';');
            std::string_view type = trim(entry.substr(0, semicolon));
            float quality = 1;
            // Each parameter after the type is scanned, and only "q" is parsed. A later valid q
            // replaces an earlier one, while an unparsable q leaves the quality unchanged.
            for (std::string_view rest = semicolon == std::string_view::npos ? "" : entry.substr(semicolon + 1);
                 !rest.empty();) {
                auto next = rest.find(';');
                std::string_view parameter = trim(rest.substr(0, next));
                rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
                auto eq = parameter.find('=');
                if (eq == std::string_view::npos || !headers::name_equals(trim(parameter.substr(0, eq)), "q")) continue;
                std::string_view number = trim(parameter.substr(eq + 1));
                float parsed = 0;
                auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), parsed);
                if (ec == std::errc() && end == number.data() + number.size()) quality = parsed;
            }
            // Ranges with q=0 or an empty type are dropped: "text/html;q=0.5, image/png;q=0,
            // application/json" reports text/html at 0.5 and application/json at 1.
            if (!type.empty() && quality > 0) on_range(type, quality);
        }
    }
}

}  // namespace

std::vector<std::string> Request::accepts() const {
    struct Range {
        std::string type;
        float quality;
    };
    std::vector<Range> ranges;
    each_accepted(headers(), [&](std::string_view type, float quality) {
        ranges.push_back({str::ascii::lower(type), quality});
    });
    // The sort is stable, so ranges of equal quality keep header order: "a/b;q=0.5, c/d, e/f"
    // gives c/d, e/f, a/b.
    std::stable_sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.quality > b.quality; });
    std::vector<std::string> out;
    out.reserve(ranges.size());
    for (Range& range : ranges) out.push_back(std::move(range.type));
    return out;
}

bool Request::expects_json() const {
    if (extensions().get<ExpectsJson>() != nullptr || wants_json()) return true;
    // An AJAX call outside the page protocol that names no type of its own.
    if (!is_ajax() || headers().contains("x-inertia")) return false;
    std::string_view best;
    float best_quality = 0;
    bool any = false;
    each_accepted(headers(), [&](std::string_view type, float quality) {
        any = true;
        if (quality > best_quality) {
            best = type;
            best_quality = quality;
        }
    });
    return !any || best == "*/*" || best == "*";
}

bool Request::wants_json() const {
    // The first range of the highest quality is what `accepts` puts first, found without sorting.
    std::string_view best;
    float best_quality = 0;
    each_accepted(headers(), [&](std::string_view type, float quality) {
        // The strict comparison keeps the first range among those of equal quality.
        if (quality > best_quality) {
            best = type;
            best_quality = quality;
        }
    });
    // "/json" or "+json" anywhere in it, in any case, read in place.
    for (std::size_t at = 0; at + 5 <= best.size(); ++at) {
        if ((best[at] == '/' || best[at] == '+') && str::ascii::iequals(std::string_view(best.data() + at + 1, 4), "json")) {
            return true;
        }
    }
    return false;
}

std::optional<std::vector<input::Pair>> Request::query_pairs() const {
    auto query = this->query();
    if (!query) return std::nullopt;
    return input::query_pairs(*query);
}

std::optional<std::string> Request::query_value(std::string_view name) const {
    auto pairs = query_pairs();
    // No query and no pair of that name both give nullopt; when a name repeats, its first pair
    // wins.
    if (!pairs) return std::nullopt;
    for (auto& [key, value] : *pairs) {
        if (key == name) return std::move(value);
    }
    return std::nullopt;
}

bool Request::path_matches(std::string_view pattern) const noexcept {
    // Leading and trailing slashes are ignored on both sides, so "/admin/" and "admin" reach
    // str::is alike.
    auto trim_slashes = [](std::string_view text) {
        while (text.starts_with('/')) text.remove_prefix(1);
        while (text.ends_with('/')) text.remove_suffix(1);
        return text;
    };
    return str::is(trim_slashes(path()), trim_slashes(pattern));
}

}  // namespace halvern::http::request
