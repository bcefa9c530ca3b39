#pragma once

#include <halvern/http/extensions.hpp>
#include <halvern/http/headers.hpp>
#include <halvern/http/uri.hpp>

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace halvern::http::request_id {
class RequestId;
}

namespace halvern::http::request {

/// The address and port of the connection's other end.
struct SocketAddress {
    boost::asio::ip::address ip;
    std::uint16_t port = 0;
    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

/// The framework's request: the HTTP head (method, target, version, headers), the body bytes as
/// the server read them, the peer's address, and the extensions that the layers it passes attach.
/// Owned by one layer at a time and moved between them; not synchronised.
class Request {
public:
    Request() = default;
    Request(std::string method, uri::Uri uri, headers::HeaderMap headers = {}, std::string body = {})
        : method_(std::move(method)), uri_(std::move(uri)), headers_(std::move(headers)), body_(std::move(body)) {}

    /// The method exactly as received ("GET", or any other token).
    [[nodiscard]] const std::string& method() const noexcept { return method_; }
    void set_method(std::string method) { method_ = std::move(method); }

    [[nodiscard]] const uri::Uri& uri() const noexcept { return uri_; }
    void set_uri(uri::Uri uri) { uri_ = std::move(uri); }
    /// The path of the target, percent-encoding kept.
    [[nodiscard]] std::string_view path() const noexcept { return uri_.path(); }
    [[nodiscard]] std::optional<std::string_view> query() const noexcept { return uri_.query(); }

    /// The HTTP version as major * 10 + minor: 11 for HTTP/1.1.
    [[nodiscard]] unsigned version() const noexcept { return version_; }
    void set_version(unsigned version) noexcept { version_ = version; }

    [[nodiscard]] const headers::HeaderMap& headers() const noexcept { return headers_; }
    [[nodiscard]] headers::HeaderMap& headers() noexcept { return headers_; }

    [[nodiscard]] const extensions::Extensions& extensions() const noexcept { return extensions_; }
    [[nodiscard]] extensions::Extensions& extensions() noexcept { return extensions_; }

    /// The body bytes (empty when the request had none).
    [[nodiscard]] const std::string& body() const noexcept { return body_; }
    void set_body(std::string body) { body_ = std::move(body); }
    [[nodiscard]] std::string take_body() noexcept { return std::exchange(body_, std::string()); }

    /// The connection's remote address; none for a request that came from no connection.
    [[nodiscard]] const std::optional<SocketAddress>& peer() const noexcept { return peer_; }
    void set_peer(std::optional<SocketAddress> peer) noexcept { peer_ = std::move(peer); }

    /// The id the kernel gave the request, or nullptr before it did.
    [[nodiscard]] const request_id::RequestId* request_id() const noexcept;

    /// `root_url` of the request's headers and target.
    [[nodiscard]] std::string root() const;
    /// The client's address: the one the trusted-proxy step resolved, else the peer's, else the
    /// unspecified IPv4 address.
    [[nodiscard]] boost::asio::ip::address ip() const;

private:
    std::string method_ = "GET";
    uri::Uri uri_;
    unsigned version_ = 11;
    headers::HeaderMap headers_;
    extensions::Extensions extensions_;
    std::string body_;
    std::optional<SocketAddress> peer_;
};

/// The root URL, the scheme, "://" and the host. The scheme is the first item of
/// "x-forwarded-proto" when it is http or https in any case, else the target's, else "http", in
/// lower case. The host is the first valid authority among the first item of "x-forwarded-host",
/// "host" and the target's authority; "localhost" when none is. The forwarded headers are read as
/// they stand: the kernel's trusted-proxy step removes them from untrusted peers.
[[nodiscard]] std::string root_url(const headers::HeaderMap& headers, const uri::Uri& uri);

/// A bracketed IPv6 address, or a non-empty name of ASCII letters, digits, "-", "." and "_", either
/// followed by an optional ":" and a port of one to five digits.
[[nodiscard]] bool is_valid_authority(std::string_view authority) noexcept;

}  // namespace halvern::http::request
