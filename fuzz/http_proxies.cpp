// Trusted proxies: the input's first line is a comma-separated list of networks, the second the
// peer's address, the others "x-forwarded-for" and other forwarding headers. From an untrusted
// peer every forwarding header goes; from a trusted one the client is one of the forwarded
// addresses.

#include "check.hpp"

#include <halvern/http/middleware/proxies.hpp>
#include <halvern/http/request.hpp>

#include <boost/asio/ip/address.hpp>

#include <string>
#include <vector>

namespace http = halvern::http;
namespace proxies = halvern::http::middleware::proxies;

namespace {

// Takes the text up to the first newline and moves rest past it. For "a\nb" it returns "a" and
// leaves "b", then returns "b" and leaves rest empty. A trailing newline leaves nothing behind it,
// so no empty last line is read.
std::string_view next_line(std::string_view& rest) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

// Entries that fail to parse are skipped, and empty ones such as those from ",," go to parse as
// well. Each parsed network must have a prefix within its address width and must contain its own
// address.
std::vector<proxies::Network> networks(std::string_view list) {
    std::vector<proxies::Network> parsed;
    while (!list.empty()) {
        auto comma = list.find(',');
        if (auto network = proxies::Network::parse(list.substr(0, comma))) {
            HALVERN_FUZZ_CHECK(network->prefix <= (network->address.is_v4() ? 32u : 128u));
            HALVERN_FUZZ_CHECK(network->contains(network->address));
            parsed.push_back(*network);
        }
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return parsed;
}

// trust_proxies changes the request it is given, so each setting gets a request rebuilt from the
// original's method, URI, headers and peer.
void check_setting(const proxies::TrustedProxies& setting, const http::request::Request& original) {
    http::request::Request request(original.method(), original.uri(), original.headers());
    request.set_peer(original.peer());
    proxies::trust_proxies(setting, request);
    // A request with no peer counts as untrusted, so every forwarding header must be gone.
    bool trusted = request.peer() && proxies::is_trusted(setting, request.peer()->ip);
    if (!trusted) {
        HALVERN_FUZZ_CHECK(!request.headers().contains("x-forwarded-for"));
        HALVERN_FUZZ_CHECK(!request.headers().contains("forwarded"));
        HALVERN_FUZZ_CHECK(request.extensions().get<proxies::TrustedClient>() == nullptr);
    }
    // Whenever a trusted client is recorded, it must be the address the request reports.
    if (const auto* client = request.extensions().get<proxies::TrustedClient>()) {
        HALVERN_FUZZ_CHECK(request.ip() == client->ip);
    }
    (void)request.root();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = halvern::fuzz::text_of(data, size);
    std::vector<proxies::Network> trusted = networks(next_line(rest));

    http::request::Request request;
    boost::system::error_code ec;
    // When the second line is not an address, the request has no peer and only the untrusted
    // checks apply.
    auto peer = boost::asio::ip::make_address(std::string(next_line(rest)), ec);
    if (!ec) request.set_peer(http::request::SocketAddress{peer, 443});
    while (!rest.empty()) {
        std::string_view line = next_line(rest);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            // A line without a colon is taken as a forwarded address. The other header values keep
            // whatever follows the colon, including any leading space.
            request.headers().append("x-forwarded-for", std::string(line));
        } else {
            request.headers().append(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
        }
    }

    check_setting(proxies::TrustNobody{}, request);
    check_setting(proxies::TrustEverybody{}, request);
    check_setting(trusted, request);
    return 0;
}
