#pragma once

#include <halvern/error/error.hpp>

#include <string>
#include <string_view>

// Object paths: relative, "/"-separated, without empty, "." or ".." segments.
namespace halvern::storage::path {

/// The prefix of a local disk's unpublished writes; no object path may hold a segment with it.
inline constexpr std::string_view kReservedPrefix = ".halvern-storage-";

/// `path` as an object path: empty and "." segments dropped, the rest joined with "/". A leading
/// "/", a backslash, a control character, a ".." segment, a segment with the reserved prefix, or
/// nothing left fails with `InvalidPath`.
[[nodiscard]] Result<std::string> normalize(std::string_view path);

}  // namespace halvern::storage::path
