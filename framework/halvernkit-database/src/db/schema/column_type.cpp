/*
 * Maps schema enums and the alternatives of the column-type variant to lowercase names used in
 * messages and output. Each table is indexed by the enum value or the variant index, so every
 * table's order must follow the order in which its type declares its values.
 */
#include <halvern/db/schema/column_type.hpp>

#include <array>

namespace halvern::db::schema {

std::string_view ColumnType::name() const noexcept {
    static constexpr std::array<std::string_view, std::variant_size_v<Kind>> kNames = {
        "char",      "string", "text",        "integer",    "float",    "double",    "decimal",
        "boolean",   "enumeration", "set",    "json",       "jsonb",    "date",      "date_time",
        "time",      "timestamp", "year",     "binary",     "uuid",     "ulid",      "ip_address",
        "mac_address", "geometry", "geography", "vector"};
    return kNames[kind.index()];
}

std::string_view name(IndexKind kind) noexcept {
    static constexpr std::array<std::string_view, 6> kNames = {"primary",      "unique",      "index",
                                                               "fulltext",     "spatialindex", "vectorindex"};
    // Six index kinds, looked up by their enum value.
    return kNames[static_cast<std::size_t>(kind)];
}

std::string_view name(ForeignAction action) noexcept {
    // "set null" and "set default" keep their spaces, since they appear as SQL words.
    static constexpr std::array<std::string_view, 5> kNames = {"cascade", "restrict", "set null", "set default",
                                                               "no action"};
    return kNames[static_cast<std::size_t>(action)];
}

std::string_view name(AlterLock lock) noexcept {
    static constexpr std::array<std::string_view, 3> kNames = {"none", "shared", "exclusive"};
    return kNames[static_cast<std::size_t>(lock)];
}

}  // namespace halvern::db::schema
