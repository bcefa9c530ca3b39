/*
 * Turns an ObjectRequest into a signed HTTP request. prepare builds the URL with each key segment
 * and each query pair percent-encoded and the pairs sorted, and derives the signed host. It then
 * adds the length, date, payload-hash and optional token headers and passes lowercased, trimmed
 * headers to sign. sign forms the canonical request and the string to sign, and derives its key
 * through a chain of HMAC-SHA256 steps. The result is the authorization header, which prepare
 * appends last.
 */
#include <halvern/storage/halvern_cloud/client.hpp>

#include <halvern/config/filesystems.hpp>
#include <halvern/crypt/hmac.hpp>
#include <halvern/storage/error.hpp>
#include <halvern/storage/halvern_cloud/request_parts.hpp>
#include <halvern/str/ascii.hpp>
#include <halvern/str/percent.hpp>

#include <boost/url/parse.hpp>

#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace halvern::storage::halvern_cloud {

namespace {

// Hex of the SHA-256 digest, used both for the payload hash and for the canonical request's hash.
std::string sha256_hex_of(std::string_view bytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return crypt::hmac::to_hex(digest);
}

std::string_view trim_header_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Visible ASCII, blanks and tabs: what a canonical header line may hold.
bool is_header_text(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte < 0x7F);
    });
}

Result<PreparedRequest> request_failure(std::string message) {
    return std::unexpected(backend_failure(halvern::error::Error::msg(std::move(message))));
}

}  // namespace

Settings Settings::from_config(const config::filesystems::CloudDiskSettings& disk) {
    return Settings{disk.bucket,          disk.endpoint,          disk.region,
                    disk.credentials.key, disk.credentials.secret, disk.credentials.token};
}

// Keys, bucket names and query parts share one encoding, which escapes '/'. That is why prepare
// splits keys on '/' first, to keep their separators.
std::string encode_key(std::string_view key) { return encode_query_part(key); }

Signature sign(const SigningInput& input) {
    Signature out;
    std::string lines;
    // The header lines and the signed-headers list both follow the iteration order of
    // input.headers. They must name the same headers in the same order, which this single loop
    // ensures.
    for (const auto& [name, value] : input.headers) {
        lines += fmt::format("{}:{}\n", name, value);
        if (!out.signed_headers.empty()) out.signed_headers += ';';
        out.signed_headers += name;
    }
    out.canonical_request = fmt::format("{}\n{}\n{}\n{}\n{}\n{}", input.method, input.path, input.query, lines,
                                        out.signed_headers, input.payload_hash);
    // The first eight characters of amz_date are taken as its day part, so amz_date must be in the
    // compact form that request_time produces.
    std::string date = input.amz_date.substr(0, 8);
    std::string scope = fmt::format("{}/{}/s3/aws4_request", date, input.region);
    out.string_to_sign =
        fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", input.amz_date, scope, sha256_hex_of(out.canonical_request));
    auto step = [](std::string_view key, std::string_view text) {
        crypt::hmac::Sha256 mac = crypt::hmac::sha256(key, {text});
        return std::string(reinterpret_cast<const char*>(mac.data()), mac.size());
    };
    // Four HMAC steps, each keyed by the previous result: the secret prefixed with "AWS4" over the
    // date, then the region, then "s3", then "aws4_request".
    std::string key = step("AWS4" + input.secret_access_key, date);
    key = step(key, input.region);
    key = step(key, "s3");
    key = step(key, "aws4_request");
    out.signature = crypt::hmac::sha256_hex(key, {std::string_view(out.string_to_sign)});
    out.authorization = fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}",
                                    input.access_key_id, scope, out.signed_headers, out.signature);
    return out;
}

Result<PreparedRequest> prepare(const Settings& settings, const ObjectRequest& request, std::string_view amz_date) {
    // Each key segment is encoded separately and rejoined with '/'. For example, the key "a b/c"
    // becomes "/bucket/a%20b/c", and a doubled slash keeps its empty segment. An empty key leaves
    // only the bucket.
    std::string path = "/" + encode_key(settings.bucket);
    if (!request.key.empty()) {
        path += '/';
        std::size_t start = 0;
        for (;;) {
            std::size_t slash = request.key.find('/', start);
            path += encode_key(std::string_view(request.key).substr(start, slash == std::string::npos ? slash : slash - start));
            if (slash == std::string::npos) break;
            path += '/';
            start = slash + 1;
        }
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [name, value] : request.query) pairs.emplace_back(encode_key(name), encode_key(value));
    // Pairs are sorted after encoding, by name and then by value, because the query is signed in
    // that order.
    std::sort(pairs.begin(), pairs.end());
    std::string query;
    for (const auto& [name, value] : pairs) {
        if (!query.empty()) query += '&';
        query += name + "=" + value;
    }
    // Trailing slashes are dropped so that joining never doubles the slash the path begins with.
    std::string_view endpoint = settings.endpoint;
    while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
    std::string url = std::string(endpoint) + path + (query.empty() ? "" : "?" + query);
    // The URL is parsed back so that the path and query signed below are exactly the encoded ones
    // the URL carries.
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed || !parsed->has_authority() || parsed->host().empty()) {
        return request_failure(fmt::format("the request URL `{}` isn't valid", url));
    }
    std::string host = std::string(parsed->encoded_host());
    std::string scheme = str::ascii::lower(parsed->scheme());
    if (parsed->has_port()) {
        std::string_view port = parsed->port();
        // A scheme's default port is left out of the signed host. For example, https on port 443
        // signs just the host, while port 9000 signs "host:9000".
        bool default_port = (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
        if (!default_port) host += fmt::format(":{}", port);
    }

    PreparedRequest prepared;
    prepared.method = request.method;
    prepared.url = url;
    prepared.headers = request.headers;
    // The hash covers the body even when it is empty, so a GET or HEAD signs the hash of no bytes.
    std::string payload_hash = sha256_hex_of(request.body);
    // Only POST and PUT carry a body and so a length. send drops this header again, and the HTTP
    // client frames the body itself from the same value.
    if (request.method == "POST" || request.method == "PUT") {
        prepared.headers.emplace_back("content-length", std::to_string(request.body.size()));
    }
    prepared.headers.emplace_back("x-amz-date", std::string(amz_date));
    prepared.headers.emplace_back("x-amz-content-sha256", payload_hash);
    if (settings.security_token) prepared.headers.emplace_back("x-amz-security-token", *settings.security_token);

    SigningInput input;
    input.method = request.method;
    input.path = std::string(parsed->encoded_path());
    input.query = std::string(parsed->encoded_query());
    // host is signed but isn't added to prepared.headers.
    input.headers.insert_or_assign("host", host);
    for (const auto& [name, value] : prepared.headers) {
        if (!is_header_text(value)) {
            return request_failure(fmt::format("the `{}` header's value isn't visible ASCII text", name));
        }
        // A later header with the same lowercase name replaces an earlier one in what is signed,
        // while both stay in prepared.headers.
        input.headers.insert_or_assign(str::ascii::lower(name), std::string(trim_header_blanks(value)));
    }
    input.payload_hash = std::move(payload_hash);
    input.amz_date = std::string(amz_date);
    input.region = settings.region;
    input.access_key_id = settings.access_key_id;
    input.secret_access_key = settings.secret_access_key;
    prepared.signature = sign(input);
    // The authorization header is appended after signing, so it is never part of the text it
    // signs.
    prepared.headers.emplace_back("authorization", prepared.signature.authorization);
    return prepared;
}

}  // namespace halvern::storage::halvern_cloud
