#pragma once

#include <halvern/config/database.hpp>
#include <halvern/db/backend/dialect.hpp>
#include <halvern/db/sqlite/connection.hpp>
#include <halvern/error/error.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace halvern::db::backend {

/// Whether the options are SQLite's: options given in code, or a URL whose scheme (the text
/// before the first ":") is exactly "sqlite".
bool is_sqlite(const config::database::ConnectOptions& options) noexcept;
bool is_sqlite_url(std::string_view url) noexcept;

/// The open options for connect options, resolving a relative file against `base_path`; a host
/// override is refused.
Result<sqlite::OpenOptions> sqlite_connect_options(const config::database::ConnectOptions& options,
                                                   const std::filesystem::path& base_path,
                                                   const std::optional<std::string>& host_override);

/// Parses "sqlite://path", "sqlite:path", "sqlite::memory:" with an optional "?mode=ro|rw|rwc|memory".
Result<sqlite::OpenOptions> parse_sqlite_url(std::string_view url);

}  // namespace halvern::db::backend

/// Ready SQLite connect options given in code instead of a URL.
struct halvern::config::database::SqliteConnectOptions {
    halvern::db::sqlite::OpenOptions options;
};
