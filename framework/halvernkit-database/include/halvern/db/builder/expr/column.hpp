#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvern::db::builder::expr {

/// The `*` of a column reference.
struct Star {
    bool operator==(const Star&) const = default;
};

/// A column's name: the star (all columns) or a named column.
using ColumnName = std::variant<Star, std::string>;

/// A column reference: the identifiers before the last dot (outermost first, such as schema and
/// table) and the column's name. Equal when qualifiers and names are equal, texts byte for byte.
struct ColumnRef {
    std::vector<std::string> qualifiers;
    ColumnName name;

    bool is_star() const noexcept { return std::holds_alternative<Star>(name); }
    /// The named column's text; none for `*`.
    const std::string* named() const noexcept { return std::get_if<std::string>(&name); }
    std::string to_debug_string() const;
    bool operator==(const ColumnRef&) const = default;
};

/// One step of a JSON path: an object member (`Key`, index 0) or an array element (`Index`).
struct PathSegment {
    std::variant<std::string, std::uint64_t> kind;

    const std::string* key() const noexcept { return std::get_if<std::string>(&kind); }
    const std::uint64_t* index() const noexcept { return std::get_if<std::uint64_t>(&kind); }
    bool operator==(const PathSegment&) const = default;
};

/// The value at a JSON path inside a column.
struct JsonPath {
    ColumnRef column;
    std::vector<PathSegment> keys;

    std::string to_debug_string() const;
    bool operator==(const JsonPath&) const = default;
};

/// Parsed column text: a plain column (or star) or a JSON path. The key type of `Values`.
struct Target {
    std::variant<ColumnRef, JsonPath> kind;

    const ColumnRef* column() const noexcept { return std::get_if<ColumnRef>(&kind); }
    const JsonPath* json() const noexcept { return std::get_if<JsonPath>(&kind); }
    std::string to_debug_string() const;
    bool operator==(const Target&) const = default;
};

/// Column text such as `title`, `posts.title`, `posts.*` or `meta->tags[0]`: split at each "->"
/// into the column and JSON keys, the column at each "." into qualifiers and name. Never fails:
/// nothing is trimmed or checked here; the compiler quotes names and checks JSON keys.
Target parse_column(std::string_view text);

}  // namespace halvern::db::builder::expr
