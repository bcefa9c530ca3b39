#pragma once

#include <halvern/error/error.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace halvern::foundation::commands::env_file {

/// The text `key:generate` edits: `.env` in `directory`, else `.env.example`, else empty text.
/// A file that exists but can't be read, or isn't UTF-8, fails with "failed to read `.env`".
[[nodiscard]] Result<std::string> read_base(const std::filesystem::path& directory);

/// The `.env` text with `key` as its application key, or the refusal message to print. Pure: it
/// looks at the text alone, never at the process environment.
[[nodiscard]] std::expected<std::string, std::string> with_key(std::string_view base, std::string_view key,
                                                                bool force);

/// Replaces `path` with `text` without ever leaving it half written: the text goes to a temporary
/// file beside it (the existing file's permissions, else owner read and write only), is flushed
/// to disk, and is renamed over `path`. On failure `path` is as it was and the temporary file is
/// gone. Fails with "failed to write `.env`" and the I/O cause.
[[nodiscard]] Result<> replace(const std::filesystem::path& path, std::string_view text);

}  // namespace halvern::foundation::commands::env_file
