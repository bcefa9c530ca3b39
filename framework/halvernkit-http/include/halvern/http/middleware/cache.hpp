#pragma once

#include <halvern/http/response.hpp>

#include <string>
#include <string_view>

// The response validator: entity tags for small successful pages and 304 for a client that holds
// the same body already. Nothing is stored between requests.
namespace halvern::http::middleware::cache {

/// The marker that asks for validation, holding the request's If-None-Match text.
struct Validate {
    std::string if_none_match;
};

/// Bodies larger than this are never read for a tag.
inline constexpr std::size_t kMaxValidatedBody = 1'048'576;

/// The entity tag of `body`: the first 16 bytes of its SHA-256 as 32 lower-case hexadecimal
/// digits, in double quotes.
[[nodiscard]] std::string entity_tag(std::string_view body);

/// Whether `if_none_match` (entity tags separated by ",", "W/" prefixes ignored) names `tag` or is "*".
[[nodiscard]] bool if_none_match_allows(std::string_view if_none_match, std::string_view tag) noexcept;

/// `response` as it came unless it carries `Validate`, has status 200, a body of at most 1 MiB and
/// no "etag"; then tagged, or 304 without body and its content headers when the marker's text
/// names its tag. The marker is taken out. SEAM(body): a streamed body of known size is read here.
[[nodiscard]] response::Response run(response::Response response);

}  // namespace halvern::http::middleware::cache
