/*
 * Decides which forwarding headers a request may keep and which client address it reports.
 * trust_proxies checks the socket peer against the TrustedProxies setting. From an unknown or
 * untrusted peer every forwarding header is stripped, so once it has run, readers such as root_url
 * see them only from a trusted peer. From a trusted peer the x-forwarded-for chain is parsed and
 * the chosen client is stored as a TrustedClient extension, which Request::ip prefers over the
 * peer. Network parsing and matching first fold IPv4-mapped IPv6 addresses to plain IPv4, so a
 * rule and a candidate compare in one family.
 */
#include <halvern/http/middleware/proxies.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <utility>

namespace halvern::http::middleware::proxies {

namespace asio = boost::asio;

namespace {

constexpr std::array<std::string_view, 6> kForwardingHeaders{
    "forwarded", "x-forwarded-for", "x-forwarded-host", "x-forwarded-port", "x-forwarded-prefix", "x-forwarded-proto"};

asio::ip::address unmapped(const asio::ip::address& ip) {
    if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
    }
    return ip;
}

std::optional<asio::ip::address> parse_address(std::string_view text) {
    // Brackets are dropped so "[::1]" parses like "::1"; the size check leaves "[]" as it stands,
    // and it then fails to parse.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    boost::system::error_code ec;
    auto ip = asio::ip::make_address(std::string(text), ec);
    if (ec) return std::nullopt;
    return unmapped(ip);
}

template <std::size_t N>
bool prefix_matches(const std::array<unsigned char, N>& a, const std::array<unsigned char, N>& b,
                    unsigned prefix) noexcept {
    // Whole bytes are compared first, then the high bits of a partial last byte. Prefix 20 checks
    // bytes 0 and 1 fully and the top 4 bits of byte 2 (mask 0xf0); prefix 0 matches every
    // address.
    for (std::size_t i = 0; i < N && prefix > 0; ++i) {
        unsigned bits = prefix >= 8 ? 8 : prefix;
        auto mask = static_cast<unsigned char>(0xff << (8 - bits));
        if ((a[i] & mask) != (b[i] & mask)) return false;
        prefix -= bits;
    }
    return true;
}

std::string_view trim(std::string_view text) noexcept {
    constexpr std::string_view kSpace = " \t";
    auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::vector<asio::ip::address> forwarded_for(const headers::HeaderMap& headers) {
    std::vector<asio::ip::address> addresses;
    for (std::string_view value : headers.get_all("x-forwarded-for")) {
        while (!value.empty()) {
            auto comma = value.find(',');
            // An item that doesn't parse is skipped rather than ending the list, so the vector
            // holds only valid hops, in header order across all lines.
            if (auto ip = parse_address(trim(value.substr(0, comma)))) addresses.push_back(*ip);
            value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        }
    }
    return addresses;
}

}  // namespace

std::optional<Network> Network::parse(std::string_view text) {
    auto slash = text.find('/');
    auto ip = parse_address(text.substr(0, slash));
    if (!ip) return std::nullopt;
    unsigned max = ip->is_v4() ? 32 : 128;
    unsigned prefix = max;
    if (slash != std::string_view::npos) {
        std::string_view digits = text.substr(slash + 1);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || prefix > max) {
            return std::nullopt;
        }
    }
    return Network{*ip, prefix};
}

bool Network::contains(const asio::ip::address& candidate) const noexcept {
    auto ip = unmapped(candidate);
    // The families must match after unmapping, so an IPv4 rule never matches an IPv6 candidate.
    if (ip.is_v4() != address.is_v4()) return false;
    if (ip.is_v4()) return prefix_matches(ip.to_v4().to_bytes(), address.to_v4().to_bytes(), prefix);
    return prefix_matches(ip.to_v6().to_bytes(), address.to_v6().to_bytes(), prefix);
}

bool is_trusted(const TrustedProxies& setting, const asio::ip::address& ip) noexcept {
    if (std::holds_alternative<TrustEverybody>(setting)) return true;
    // Any other alternative of the setting trusts no one.
    if (const auto* networks = std::get_if<std::vector<Network>>(&setting)) {
        for (const Network& network : *networks) {
            if (network.contains(ip)) return true;
        }
    }
    return false;
}

void trust_proxies(const TrustedProxies& setting, request::Request& request) {
    const auto& peer = request.peer();
    // A request with no known peer is handled like one from an untrusted peer.
    if (!peer || !is_trusted(setting, peer->ip)) {
        // Most requests carry none of them: one look at the lines spares a pass per name.
        const headers::HeaderMap& seen = std::as_const(request).headers();
        bool forwarded = std::any_of(seen.begin(), seen.end(), [](const headers::Entry& entry) {
            return std::any_of(kForwardingHeaders.begin(), kForwardingHeaders.end(),
                               [&](std::string_view name) { return headers::name_equals(entry.name, name); });
        });
        if (forwarded) {
            for (std::string_view name : kForwardingHeaders) request.headers().remove(name);
        }
        return;
    }
    auto addresses = forwarded_for(request.headers());
    // With no usable address the extension stays unset, and Request::ip falls back to the peer.
    if (addresses.empty()) return;
    asio::ip::address client = addresses.front();
    for (auto it = addresses.rbegin(); it != addresses.rend(); ++it) {
        if (!is_trusted(setting, *it)) {
            client = *it;
            break;
        }
    }
    request.extensions().insert(TrustedClient{client});
}

}  // namespace halvern::http::middleware::proxies
