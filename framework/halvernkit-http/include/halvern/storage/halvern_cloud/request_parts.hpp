#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Pieces of the hosted platform's object-storage requests: how a signed request writes its query
// parameters, and how a response's modification time is read.
namespace halvern::storage::halvern_cloud {

/// Every byte as "%XX" in upper case except ASCII letters, digits and "-", ".", "_", "~".
[[nodiscard]] std::string encode_query_part(std::string_view text);
/// The encoded name, "=" and the encoded value.
[[nodiscard]] std::string query_pair(std::string_view name, std::string_view value);
/// A Last-Modified value read as an RFC 2822 date-time ("Tue, 15 Nov 1994 08:12:31 GMT"); none
/// for a value that doesn't parse.
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> last_modified(std::string_view header);

}  // namespace halvern::storage::halvern_cloud
