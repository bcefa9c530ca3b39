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

}  // namespace halvern::db::backend
