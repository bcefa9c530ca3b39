/*
 * Tests proxy trust. `trust_proxies` takes a trust setting and a request. When the socket peer is
 * not trusted, it removes every forwarding header and records no client. When the peer is trusted,
 * it walks the X-Forwarded-For hops from the right, skips the trusted ones and stores the first
 * untrusted address as a `TrustedClient` extension. `Network` parses an address or a CIDR block
 * and checks membership.
 */
#include <halvern/http/middleware/proxies.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace proxies = halvern::http::middleware::proxies;
namespace request = halvern::http::request;
using boost::asio::ip::make_address;

// Each X-Forwarded-For value becomes its own header line, added beside one of every other
// forwarding header. Accept is added as the one header that must survive stripping.
request::Request from_peer(const char* peer, std::vector<std::string> forwarded_for) {
    request::Request r;
    r.set_peer(request::SocketAddress{make_address(peer), 40000});
    for (auto& value : forwarded_for) r.headers().append("X-Forwarded-For", value);
    r.headers().append("x-forwarded-proto", "https");
    r.headers().append("forwarded", "for=1.1.1.1");
    r.headers().append("x-forwarded-host", "h");
    r.headers().append("x-forwarded-port", "443");
    r.headers().append("x-forwarded-prefix", "/p");
    r.headers().append("accept", "*/*");
    return r;
}

// Returns no value when `trust_proxies` stored no `TrustedClient`, and the client's address text
// otherwise.
std::optional<std::string> client_of(const request::Request& r) {
    const auto* client = r.extensions().get<proxies::TrustedClient>();
    if (client == nullptr) return std::nullopt;
    return client->ip.to_string();
}

std::vector<proxies::Network> networks(std::initializer_list<const char*> texts) {
    std::vector<proxies::Network> out;
    // Dereferences the parse result without checking it, so callers pass only valid network text.
    for (const char* text : texts) out.push_back(*proxies::Network::parse(text));
    return out;
}

TEST(TrustProxies, StripsEveryForwardingHeaderFromAnUntrustedPeer) {
    auto r = from_peer("203.0.113.5", {"203.0.113.9"});
    proxies::trust_proxies(proxies::TrustNobody{}, r);
    // Six forwarding headers are removed, leaving only Accept, and `ip()` still reports the socket
    // peer.
    EXPECT_EQ(r.headers().size(), 1u);
    EXPECT_TRUE(r.headers().contains("accept"));
    EXPECT_EQ(client_of(r), std::nullopt);
    EXPECT_EQ(r.ip().to_string(), "203.0.113.5");
}

TEST(TrustProxies, StripsAForwardingHeaderThatComesAlone) {
    // Header names are matched in any case, and each one is removed even when it is the only
    // forwarding header.
    for (const char* name : {"Forwarded", "X-Forwarded-For", "x-forwarded-host", "X-FORWARDED-PORT",
                             "x-forwarded-prefix", "X-Forwarded-Proto"}) {
        SCOPED_TRACE(name);
        request::Request r;
        r.set_peer(request::SocketAddress{make_address("203.0.113.5"), 40000});
        r.headers().append("accept", "*/*");
        r.headers().append(name, "1.1.1.1");
        proxies::trust_proxies(proxies::TrustNobody{}, r);
        EXPECT_EQ(r.headers().size(), 1u);
        EXPECT_TRUE(r.headers().contains("accept"));
    }
}

TEST(TrustProxies, SkipsTrustedHopsFromTheRight) {
    auto r = from_peer("192.168.1.5", {"198.51.100.7, 192.168.7.9"});
    proxies::trust_proxies(networks({"192.168.0.0/16"}), r);
    EXPECT_EQ(client_of(r), "198.51.100.7");
    // A trusted peer keeps its forwarding headers.
    EXPECT_TRUE(r.headers().contains("x-forwarded-proto"));
}

TEST(TrustProxies, TakesTheLeftMostWhenEveryHopIsTrusted) {
    // The two header lines form one list; since every hop is trusted, the leftmost address is the
    // client.
    auto r = from_peer("10.1.1.1", {"198.51.100.7", "203.0.113.1"});
    proxies::trust_proxies(proxies::TrustEverybody{}, r);
    EXPECT_EQ(client_of(r), "198.51.100.7");
}

TEST(TrustProxies, TreatsAPeerOutsideTheListAsUntrusted) {
    auto r = from_peer("::ffff:10.0.0.1", {"198.51.100.7"});
    proxies::trust_proxies(networks({"192.168.0.0/16", "2001:db8::/32"}), r);
    EXPECT_EQ(client_of(r), std::nullopt);
    EXPECT_FALSE(r.headers().contains("x-forwarded-for"));

    auto mapped = from_peer("::ffff:192.168.3.3", {"198.51.100.7, junk"});
    proxies::trust_proxies(networks({"192.168.0.0/16"}), mapped);
    EXPECT_EQ(client_of(mapped), "198.51.100.7");
}

TEST(Network, ParsesAddressesAndPrefixes) {
    // A bare IPv4 address gets the full prefix of 32, and an IPv6 block keeps the prefix it gives.
    EXPECT_EQ(proxies::Network::parse("10.0.0.1")->prefix, 32u);
    EXPECT_EQ(proxies::Network::parse("2001:db8::/32")->prefix, 32u);
    // An IPv4 prefix over 32, an empty prefix after the slash, and a host name all fail to parse.
    EXPECT_FALSE(proxies::Network::parse("10.0.0.0/33"));
    EXPECT_FALSE(proxies::Network::parse("10.0.0.0/"));
    EXPECT_FALSE(proxies::Network::parse("example.com"));
    // The /8 block covers every address that begins with 10 and no other.
    EXPECT_TRUE(proxies::Network::parse("10.0.0.0/8")->contains(make_address("10.200.3.4")));
    EXPECT_FALSE(proxies::Network::parse("10.0.0.0/8")->contains(make_address("11.0.0.1")));
}

}  // namespace
