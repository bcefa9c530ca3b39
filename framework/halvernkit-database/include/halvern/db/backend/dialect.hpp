#pragma once

#include <cstdint>
#include <string_view>

namespace halvern::db::backend {

/// The SQL dialects a statement can be written for; SQLite is the only backend that runs, the
/// others exist so that their SQL can be written.
enum class Dialect : std::uint8_t { postgresql = 0, mysql = 1, mariadb = 2, sqlite = 3 };

/// "postgresql", "mysql", "mariadb" or "sqlite".
std::string_view system_name(std::uint8_t dialect) noexcept;

/// The variant's name: "PostgreSQL", "MySQL", "MariaDB" or "SQLite".
std::string_view debug_name(Dialect dialect) noexcept;

/// Whether the dialect is MySQL's or MariaDB's, which share their quoting rules.
constexpr bool is_mysql_family(Dialect dialect) noexcept {
    return dialect == Dialect::mysql || dialect == Dialect::mariadb;
}

/// Whether an INSERT can return the inserted row: every dialect but MySQL.
constexpr bool supports_returning(Dialect dialect) noexcept { return dialect != Dialect::mysql; }

}  // namespace halvern::db::backend
