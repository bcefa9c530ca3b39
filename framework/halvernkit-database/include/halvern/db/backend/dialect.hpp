#pragma once

#include <cstdint>
#include <string_view>

namespace halvern::db::backend {

/// The SQL dialects a statement can be written for; SQLite is the only backend.
enum class Dialect : std::uint8_t { postgresql = 0, mysql = 1, mariadb = 2, sqlite = 3 };

/// "postgresql", "mysql", "mariadb" or "sqlite".
std::string_view system_name(std::uint8_t dialect) noexcept;

/// Whether the dialect is MySQL's or MariaDB's, which share their quoting rules.
constexpr bool is_mysql_family(Dialect dialect) noexcept {
    return dialect == Dialect::mysql || dialect == Dialect::mariadb;
}

}  // namespace halvern::db::backend
