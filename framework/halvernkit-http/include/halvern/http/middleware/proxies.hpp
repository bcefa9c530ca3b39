#pragma once

#include <halvern/http/request.hpp>

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace halvern::http::middleware::proxies {

/// An IP network: an address and the length of its prefix in bits.
struct Network {
    boost::asio::ip::address address;
    unsigned prefix = 0;

    /// "192.168.0.0/16", "10.0.0.1" (a single address), "2001:db8::/32"; none for anything else.
    [[nodiscard]] static std::optional<Network> parse(std::string_view text);
    /// Whether `ip` lies in the network; an IPv4 address mapped into IPv6 counts as IPv4.
    [[nodiscard]] bool contains(const boost::asio::ip::address& ip) const noexcept;
    friend bool operator==(const Network&, const Network&) = default;
};

/// Which peers may tell the application, through forwarding headers, who the client is.
struct TrustNobody {
    friend bool operator==(const TrustNobody&, const TrustNobody&) = default;
};
struct TrustEverybody {
    friend bool operator==(const TrustEverybody&, const TrustEverybody&) = default;
};
using TrustedProxies = std::variant<TrustNobody, TrustEverybody, std::vector<Network>>;

/// The client address resolved from a trusted proxy's "x-forwarded-for"; a request extension.
struct TrustedClient {
    boost::asio::ip::address ip;
};

/// Whether `setting` trusts a peer at `ip`.
[[nodiscard]] bool is_trusted(const TrustedProxies& setting, const boost::asio::ip::address& ip) noexcept;

/// The trusted-proxy step. A peer that is not trusted (or a request without a peer) loses every
/// "forwarded", "x-forwarded-for", "-host", "-port", "-prefix" and "-proto" header. From a trusted
/// peer the client is the right-most "x-forwarded-for" address that is not itself trusted (the
/// left-most when all are), stored as `TrustedClient`; entries that are not IP addresses are skipped.
void trust_proxies(const TrustedProxies& setting, request::Request& request);

}  // namespace halvern::http::middleware::proxies
