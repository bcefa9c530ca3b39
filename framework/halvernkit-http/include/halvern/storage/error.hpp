#pragma once

#include <halvern/error/error.hpp>

#include <fmt/format.h>

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>

// The typed failures of file storage, which callers recognise with `find_storage_error`, and the
// fixed-wording errors around them. Every one records where it was made.
namespace halvern::storage::error {

/// No stored file at `path`.
struct NotFound {
    std::string path;
};
/// A path the path rules refuse: the path as given and why.
struct InvalidPath {
    std::string path;
    std::string reason;

    /// The framework error holding it, status 500 (`make`, since `new` is a keyword).
    [[nodiscard]] static halvern::error::Error make(std::string path, std::string reason,
                                                    std::source_location location = std::source_location::current());
};
/// A stored file over a caller's read limit of `limit` bytes.
struct TooLarge {
    std::uint64_t limit = 0;
};

void format_debug(std::string& out, const NotFound& error);
void format_debug(std::string& out, const InvalidPath& error);
void format_debug(std::string& out, const TooLarge& error);

/// `text` with quotes, backslashes and control characters as backslash escapes, unquoted.
[[nodiscard]] std::string escaped(std::string_view text);

/// The framework error holding `NotFound` for `path`, status 500.
[[nodiscard]] halvern::error::Error not_found(std::string path,
                                              std::source_location location = std::source_location::current());
/// The framework error holding `TooLarge`, status 500.
[[nodiscard]] halvern::error::Error too_large(std::uint64_t limit,
                                              std::source_location location = std::source_location::current());
/// `NotFound` for `path` when `code` means a missing file (or a path the root refuses to follow:
/// a link out of it), else the I/O error.
[[nodiscard]] halvern::error::Error from_io(std::string path, std::error_code code,
                                            std::source_location location = std::source_location::current());

/// Whether `error` is a `NotFound` or has one as a cause.
[[nodiscard]] bool is_not_found(const halvern::error::Error& error) noexcept;

}  // namespace halvern::storage::error

namespace halvern::storage {

/// "unsupported storage operation: {what}".
[[nodiscard]] halvern::error::Error unsupported_operation(std::string_view what,
                                                          std::source_location location = std::source_location::current());
/// "the disk configuration is invalid: {detail}".
[[nodiscard]] halvern::error::Error invalid_disk_configuration(
    std::string_view detail, std::source_location location = std::source_location::current());
/// `cause` as a backend failure: the context "the storage backend failed" around it.
[[nodiscard]] halvern::error::Error backend_failure(halvern::error::Error cause,
                                                    std::source_location location = std::source_location::current());

}  // namespace halvern::storage

template <>
struct fmt::formatter<halvern::storage::error::NotFound> : fmt::formatter<std::string_view> {
    auto format(const halvern::storage::error::NotFound& e, fmt::format_context& ctx) const {
        return fmt::format_to(ctx.out(), "the file `{}` doesn't exist", halvern::storage::error::escaped(e.path));
    }
};
template <>
struct fmt::formatter<halvern::storage::error::InvalidPath> : fmt::formatter<std::string_view> {
    auto format(const halvern::storage::error::InvalidPath& e, fmt::format_context& ctx) const {
        return fmt::format_to(ctx.out(), "the storage path `{}` is invalid: {}", halvern::storage::error::escaped(e.path),
                              e.reason);
    }
};
template <>
struct fmt::formatter<halvern::storage::error::TooLarge> : fmt::formatter<std::string_view> {
    auto format(const halvern::storage::error::TooLarge& e, fmt::format_context& ctx) const {
        return fmt::format_to(ctx.out(), "the stored file is larger than the {}-byte read limit", e.limit);
    }
};
