/*
 * Adds a content hash as the entity tag of a marked 200 response, and answers 304 when the
 * request's If-None-Match names that tag. run takes the Validate marker off the response's
 * extensions, hashes the body with SHA-256, and empties the response when the condition matches.
 */
#include <halvern/http/middleware/cache.hpp>

#include <openssl/evp.h>

#include <array>

namespace halvern::http::middleware::cache {

namespace {

std::string_view trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    auto first = text.find_first_not_of(kSpace);
    // Text made only of spaces gives an empty view.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

std::string entity_tag(std::string_view body) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(body.data(), body.size(), digest.data(), &length, EVP_sha256(), nullptr);
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string tag = "\"";
    // Only the first 16 of the 32 SHA-256 bytes are used, so the tag is 32 hex digits inside
    // quotes.
    for (std::size_t i = 0; i < 16; ++i) {
        tag += kHex[digest[i] >> 4];
        tag += kHex[digest[i] & 0x0f];
    }
    tag += '"';
    return tag;
}

bool if_none_match_allows(std::string_view if_none_match, std::string_view tag) noexcept {
    while (true) {
        auto comma = if_none_match.find(',');
        std::string_view entry = trim(if_none_match.substr(0, comma));
        while (entry.starts_with("W/")) entry.remove_prefix(2);
        if (entry == "*" || entry == tag) return true;
        if (comma == std::string_view::npos) return false;
        if_none_match.remove_prefix(comma + 1);
    }
}

response::Response run(response::Response response) {
    // The marker is removed before any check, so it never stays on the response that goes out.
    std::optional<Validate> marker = response.extensions().remove<Validate>();
    if (!marker || response.status() != 200 || response.body().size() > kMaxValidatedBody ||
        response.headers().contains("etag")) {
        return response;
    }
    std::string tag = entity_tag(response.body());
    response.set_header("etag", tag);
    // A mismatch keeps the 200 and its body, with the new tag added.
    if (!if_none_match_allows(marker->if_none_match, tag)) return response;
    response.set_status(304);
    response.set_body({});
    // The 304 keeps the etag but drops the headers that described the body it no longer carries.
    response.headers().remove("content-length");
    response.headers().remove("content-type");
    response.headers().remove("content-encoding");
    return response;
}

}  // namespace halvern::http::middleware::cache
