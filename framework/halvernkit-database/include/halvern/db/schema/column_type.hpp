#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The kinds a table change is described with: column types, index kinds, foreign key actions and
// the lock clause of online alters.
namespace halvern::db::schema {

enum class TextSize : std::uint8_t { tiny = 0, normal = 1, medium = 2, long_ = 3 };
enum class IntegerSize : std::uint8_t { tiny = 0, small = 1, medium = 2, normal = 3, big = 4 };

/// A column's SQL type: one of twenty-five kinds with its parameters; the variant's index is the
/// kind's tag.
struct ColumnType {
    // The parameters have no default values: GCC can't default-construct the variant of a class
    // whose nested members carry initializers before the class is complete.
    struct Char { std::uint32_t length; };
    struct String { std::uint32_t length; };
    struct Text { TextSize size; };
    struct Integer {
        IntegerSize size;
        bool unsigned_;
        bool auto_increment;
    };
    struct Float { std::uint8_t precision; };
    struct Double {};
    struct Decimal { std::uint8_t precision; std::uint8_t scale; };
    struct Boolean {};
    struct Enumeration { std::vector<std::string> values; };
    struct Set { std::vector<std::string> values; };
    struct Json {};
    struct Jsonb {};
    struct Date {};
    /// `precision`: fractional-second digits.
    struct DateTime { std::uint8_t precision; };
    struct Time { std::uint8_t precision; bool with_time_zone; };
    struct Timestamp { std::uint8_t precision; };
    struct Year {};
    struct Binary { bool fixed; std::optional<std::uint32_t> length; };
    struct Uuid {};
    struct Ulid {};
    struct IpAddress {};
    struct MacAddress {};
    struct Geometry {};
    struct Geography {};
    struct Vector { std::uint32_t dimensions; };

    using Kind = std::variant<Char, String, Text, Integer, Float, Double, Decimal, Boolean, Enumeration, Set, Json,
                              Jsonb, Date, DateTime, Time, Timestamp, Year, Binary, Uuid, Ulid, IpAddress, MacAddress,
                              Geometry, Geography, Vector>;
    Kind kind;

    template <class K>
    const K* as() const noexcept { return std::get_if<K>(&kind); }
    template <class K>
    K* as() noexcept { return std::get_if<K>(&kind); }
    /// The kind's name as messages show it: "char", "string", ... "date_time", ... "vector".
    std::string_view name() const noexcept;
    /// Whether the kind is `Integer` with `auto_increment` set.
    bool is_auto_increment() const noexcept {
        const Integer* integer = as<Integer>();
        return integer != nullptr && integer->auto_increment;
    }
};

enum class IndexKind : std::uint8_t { primary = 0, unique = 1, index = 2, fulltext = 3, spatialindex = 4, vectorindex = 5 };
/// "primary", "unique", "index", "fulltext", "spatialindex" or "vectorindex".
std::string_view name(IndexKind kind) noexcept;

enum class ForeignAction : std::uint8_t { cascade = 0, restrict = 1, set_null = 2, set_default = 3, no_action = 4 };
/// The action's SQL: "cascade", "restrict", "set null", "set default" or "no action".
std::string_view name(ForeignAction action) noexcept;

/// The lock clause of a MySQL or MariaDB online alter.
enum class AlterLock : std::uint8_t { none = 0, shared = 1, exclusive = 2 };
/// "none", "shared" or "exclusive".
std::string_view name(AlterLock lock) noexcept;

}  // namespace halvern::db::schema
