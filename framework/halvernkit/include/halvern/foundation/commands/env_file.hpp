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

/// Replaces the file `path` names with `text` without ever leaving it half written. A symbolic
/// link is followed to its file, which is the one replaced. The text goes to a temporary file
/// beside that file (with its owner, group and permissions, else owner read and write only), is
/// flushed to disk, and is renamed over it. A file without write permission is refused. On failure
/// the file is as it was and the temporary file is gone. Fails with "failed to write `.env`" and
/// the cause.
[[nodiscard]] Result<> replace(const std::filesystem::path& path, std::string_view text);

}  // namespace halvern::foundation::commands::env_file
