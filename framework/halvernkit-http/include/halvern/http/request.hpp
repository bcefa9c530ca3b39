#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/body.hpp>
#include <halvern/http/extensions.hpp>
#include <halvern/http/headers.hpp>
#include <halvern/http/input.hpp>
#include <halvern/http/uri.hpp>
#include <halvern/task/task.hpp>
#include <halvern/validation/decoded.hpp>

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::http::request_id {
class RequestId;
}
namespace halvern::config {
struct Config;
}
namespace halvern::crypt {
class Encrypter;
}

namespace halvern::http::request {

/// The address and port of the connection's other end.
struct SocketAddress {
    boost::asio::ip::address ip;
    std::uint16_t port = 0;
    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

/// A request's input as views, Inertia and validation responses see it: its JSON form without
/// files and without the fields hidden as passwords. Published in the request's context scope.
class LoadedInput {
public:
    explicit LoadedInput(halvern::json::Value value) noexcept : value_(std::move(value)) {}
    [[nodiscard]] const halvern::json::Value& value() const noexcept { return value_; }

private:
    halvern::json::Value value_;
};

/// Left in a request's extensions by the route layer when the matched route's clients expect JSON
/// answers whatever they accept (`Route::answers_json`); `Request::expects_json` reads it.
struct ExpectsJson {};

/// What a body is, from its `content-type`.
enum class ContentKind { json, form, multipart, other };

/// The kind of a `content-type` value: its media type (before ";", trimmed, lower-cased)
/// "application/json" or any other ending in "+json" is JSON, "application/x-www-form-urlencoded"
/// a form, "multipart/form-data" multipart; anything else, or no header, other.
[[nodiscard]] ContentKind content_kind_of(const headers::HeaderMap& headers);

/// The framework's request: the HTTP head (method, target, version, headers), the body, the
/// peer's address, the extensions that the layers it passes attach and, once the body is loaded,
/// the input tree. The body is read at most once: the request stays loaded as it moves from layer
/// to layer. Owned by one layer at a time and moved between them; not synchronised.
class Request {
public:
    Request() noexcept = default;
    Request(std::string method, uri::Uri uri, headers::HeaderMap headers = {}, body::Body body = {});
    Request(Request&&) noexcept = default;
    Request& operator=(Request&&) noexcept = default;
    // Inline: most requests destroyed are moved-from ones, a layer's parameter after it handed the
    // request on, and those cost three tests instead of a call.
    ~Request() = default;

    /// A copy of the head (method, target, version, headers, extensions, peer) with an empty body
    /// and no input: what an answer made later, such as an error page, needs of the request.
    [[nodiscard]] Request copy_head() const;

    /// The method exactly as received ("GET", or any other token).
    [[nodiscard]] const std::string& method() const noexcept { return head().method; }
    void set_method(std::string method) { head_mut().method = std::move(method); }

    [[nodiscard]] const uri::Uri& uri() const noexcept { return head().uri; }
    void set_uri(uri::Uri uri) { head_mut().uri = std::move(uri); }
    /// The path of the target, percent-encoding kept.
    [[nodiscard]] std::string_view path() const noexcept { return head().uri.path(); }
    [[nodiscard]] std::optional<std::string_view> query() const noexcept { return head().uri.query(); }

    /// The HTTP version as major * 10 + minor: 11 for HTTP/1.1.
    [[nodiscard]] unsigned version() const noexcept { return head().version; }
    void set_version(unsigned version) { head_mut().version = version; }

    [[nodiscard]] const headers::HeaderMap& headers() const noexcept { return head().headers; }
    [[nodiscard]] headers::HeaderMap& headers() { return head_mut().headers; }

    [[nodiscard]] const extensions::Extensions& extensions() const noexcept { return extensions_; }
    [[nodiscard]] extensions::Extensions& extensions() noexcept { return extensions_; }

    /// The body still to read: the whole body until the request is loaded, empty after.
    [[nodiscard]] body::Body& body() { return payload_mut().body; }
    void set_body(body::Body body) { payload_mut().body = std::move(body); }

    /// The connection's remote address; none for a request that came from no connection.
    [[nodiscard]] const std::optional<SocketAddress>& peer() const noexcept { return head().peer; }
    void set_peer(std::optional<SocketAddress> peer) { head_mut().peer = std::move(peer); }

    /// The id the kernel gave the request, or nullptr before it did.
    [[nodiscard]] const request_id::RequestId* request_id() const noexcept;

    /// `root_url` of the request's headers and target.
    [[nodiscard]] std::string root() const;
    /// The client's address: the one the trusted-proxy step resolved, else the peer's, else the
    /// unspecified IPv4 address.
    [[nodiscard]] boost::asio::ip::address ip() const;

    /// `root` followed by the target's path and query ("/" without a path).
    [[nodiscard]] std::string url() const;
    /// `root` followed by the target's path ("/" without one), without the query.
    [[nodiscard]] std::string full_url() const;
    /// The value of the first cookie named `name` among those of every "cookie" header; none
    /// without one.
    [[nodiscard]] std::optional<std::string> cookie(std::string_view name) const;
    /// The application's configuration the kernel attached; nullptr for a request it never saw.
    [[nodiscard]] std::shared_ptr<const config::Config> config() const;
    /// The application's encrypter the kernel attached, or its key error as an error (the key is
    /// missing, or doesn't decode or fit the cipher; missing too for a request the kernel never
    /// saw).
    [[nodiscard]] Result<crypt::Encrypter> encrypter() const;
    /// Whether "x-requested-with" is "XMLHttpRequest", byte for byte.
    [[nodiscard]] bool is_ajax() const noexcept;
    /// Whether "sec-purpose" (before its first ";"), "purpose" or "x-moz", trimmed, is "prefetch"
    /// in any case.
    [[nodiscard]] bool is_prefetch() const noexcept;
    /// The media ranges of every "accept" header, highest quality first (equal ones in header
    /// order); ranges without a positive quality are left out.
    [[nodiscard]] std::vector<std::string> accepts() const;
    /// Whether the most preferred accepted type contains "/json" or "+json".
    [[nodiscard]] bool wants_json() const;
    /// Whether the client expects a JSON answer: the request carries `ExpectsJson`, `wants_json`,
    /// or an AJAX request.
    [[nodiscard]] bool expects_json() const;
    /// The URL-decoded pairs of the query, in order; none without a query.
    [[nodiscard]] std::optional<std::vector<input::Pair>> query_pairs() const;
    /// The value of the first query pair named `name`.
    [[nodiscard]] std::optional<std::string> query_value(std::string_view name) const;
    /// Whether the path, "/" trimmed from both ends, matches `pattern` trimmed the same way ("*"
    /// matching any run).
    [[nodiscard]] bool path_matches(std::string_view pattern) const noexcept;

    [[nodiscard]] ContentKind content_kind() const { return content_kind_of(headers()); }
    /// The cap on this request's body: the upload limit for multipart, else the body limit; none
    /// for no cap.
    [[nodiscard]] std::optional<std::uint64_t> body_limit() const;
    /// Whether the body has been loaded.
    [[nodiscard]] bool is_loaded() const noexcept { return payload_ && payload_->loaded.has_value(); }
    /// Whether the body is multipart and not read yet.
    [[nodiscard]] bool has_unread_multipart() const { return !is_loaded() && content_kind() == ContentKind::multipart; }

    /// Reads the body within `body_limit` and makes it the input: multipart through the upload
    /// reader, JSON and forms decoded, any other kind kept as bytes only. A loaded request only
    /// has its kept length compared with the limit. Fails with a 413 over a limit, a 400 for a
    /// body that doesn't decode; the input is unchanged then. Suspends; the caller must await it
    /// while it owns the request.
    [[nodiscard]] task::Task<Result<>> load_body();
    /// The text field `name` read ahead from an unread multipart body, without storing files;
    /// none at once for any other request. The body stays whole for `load_body`. Suspends.
    [[nodiscard]] task::Task<std::optional<std::string>> load_fields(std::string_view name);
    /// Takes `request` and loads its body: the loaded request, or what loading met.
    [[nodiscard]] static task::Task<Result<Request>> load(Request request);

    /// The input tree, empty until the body is loaded. Shared with the requests that refer to the
    /// same map; changes copy it first.
    [[nodiscard]] const validation::decoded::DecodedMap& input_map() const noexcept { return *payload().input; }
    [[nodiscard]] std::shared_ptr<const validation::decoded::DecodedMap> input_ptr() const noexcept {
        return payload().input;
    }
    /// The input value at a dotted path ("post.tags.1"), or nullptr. Lives until the input changes.
    [[nodiscard]] const validation::decoded::Decoded* input(std::string_view path) const;
    /// Applies the request's transforms to `object`, makes it the input and publishes it.
    void set_input(halvern::json::Object object);
    /// Applies `transform` to the input loaded so far, publishes it, and keeps the transform for
    /// input loaded later.
    void transform(input::Transform transform);
    /// The paths of uploaded files that found no place in the input.
    [[nodiscard]] const input::Conflicts& body_fields() const noexcept { return payload().body_fields; }
    /// The body's bytes once loaded and kept (not for multipart bodies), else none.
    [[nodiscard]] std::optional<std::string_view> raw_body() const noexcept;

    /// Hides each dotted name, and the same name with "_confirmation" on its last segment, from
    /// the published input, then publishes it again. Nothing changes for an empty list.
    void hide_passwords(const std::vector<std::string>& names);
    /// The names hidden from the published input, in order.
    [[nodiscard]] const std::vector<std::string>& hidden_passwords() const noexcept { return payload().hidden; }

private:
    struct Loaded {
        std::optional<std::string> bytes;  // none for multipart
        std::uint64_t length = 0;
    };
    // What `copy_head` keeps, with the extensions. Both are shared between a request and the
    // copies of its head, and copied before a change while shared, so a copy is two reference
    // counts and the head a layer saw stays as it was whatever the layers after it change. The
    // extensions sit apart because layers add to them far more often than they change the head,
    // and adding to shared extensions copies nothing.
    struct Head {
        std::string method = "GET";
        uri::Uri uri;
        unsigned version = 11;
        headers::HeaderMap headers;
        std::optional<SocketAddress> peer;
    };
    struct Payload {
        Payload() noexcept;
        body::Body body;
        std::optional<Loaded> loaded;
        // Never null. Changed only while no other handle shares it (`input_mut`).
        std::shared_ptr<validation::decoded::DecodedMap> input;
        input::Conflicts body_fields;
        std::vector<std::string> hidden;
    };

    // A request's state sits behind three pointers (the extensions' is their list's), so moving
    // it from layer to layer is a few word copies. A null pointer reads as the default state (a moved-from request is a default one)
    // and is made on the first change.
    [[nodiscard]] const Head& head() const noexcept { return head_ ? *head_ : default_head(); }
    Head& head_mut() {
        if (!head_ || head_.use_count() != 1) [[unlikely]] unshare_head();
        return *head_;
    }
    [[nodiscard]] const Payload& payload() const noexcept { return payload_ ? *payload_ : default_payload(); }
    Payload& payload_mut() {
        if (!payload_) [[unlikely]] payload_.reset(new Payload());
        return *payload_;
    }
    [[nodiscard]] static const Head& default_head() noexcept;
    [[nodiscard]] static const Payload& default_payload() noexcept;
    void unshare_head();

    // Stores the input's JSON form without hidden fields as the request context's loaded input.
    void publish_input() const;
    validation::decoded::DecodedMap& input_mut();

    // Deletes out of line, so the inline destructor stays three tests.
    struct DeletePayload {
        void operator()(Payload* payload) const noexcept;
    };

    std::shared_ptr<Head> head_;
    extensions::Extensions extensions_;
    std::unique_ptr<Payload, DeletePayload> payload_;
};

/// The root URL, the scheme, "://" and the host. The scheme is the first item of
/// "x-forwarded-proto" when it is http or https in any case, else the target's, else "http", in
/// lower case. The host is the first valid authority among the first item of "x-forwarded-host",
/// "host" and the target's authority; "localhost" when none is. The forwarded headers are read as
/// they stand: the kernel's trusted-proxy step removes them from untrusted peers.
[[nodiscard]] std::string root_url(const headers::HeaderMap& headers, const uri::Uri& uri);

/// The host of `root_url`, its port kept, without building the URL.
[[nodiscard]] std::string_view root_authority(const headers::HeaderMap& headers, const uri::Uri& uri) noexcept;

/// A bracketed IPv6 address, or a non-empty name of ASCII letters, digits, "-", "." and "_", either
/// followed by an optional ":" and a port of one to five digits.
[[nodiscard]] bool is_valid_authority(std::string_view authority) noexcept;

}  // namespace halvern::http::request
