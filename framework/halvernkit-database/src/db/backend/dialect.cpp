/*
 * Maps a dialect to its names: a lowercase system name from the raw dialect number, where any
 * number other than 1, 2 or 3 means PostgreSQL, and a display name from the enum.
 */
#include <halvern/db/backend/dialect.hpp>

namespace halvern::db::backend {

std::string_view system_name(std::uint8_t dialect) noexcept {
    switch (dialect) {
    case 1: return "mysql";
    case 2: return "mariadb";
    case 3: return "sqlite";
    default: return "postgresql";
    }
}

std::string_view debug_name(Dialect dialect) noexcept {
    switch (dialect) {
    case Dialect::postgresql: return "PostgreSQL";
    case Dialect::mysql: return "MySQL";
    case Dialect::mariadb: return "MariaDB";
    case Dialect::sqlite: return "SQLite";
    }
    return "SQLite";
}

}  // namespace halvern::db::backend
