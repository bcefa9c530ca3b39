#pragma once

#include <halvern/db/backend/dialect.hpp>
#include <halvern/error/error.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvern::db::literal {

/// A value written into SQL text instead of being bound: DDL (column defaults, checks, generated
/// columns) can't take parameters. The variant's index is the kind's tag.
struct Literal {
    struct Null {
        bool operator==(const Null&) const = default;
    };
    struct Boolean {
        bool value = false;
        bool operator==(const Boolean&) const = default;
    };
    struct Integer {
        std::int64_t value = 0;
        bool operator==(const Integer&) const = default;
    };
    struct Unsigned {
        std::uint64_t value = 0;
        bool operator==(const Unsigned&) const = default;
    };
    struct Float {
        double value = 0;
        bool operator==(const Float&) const = default;
    };
    struct Text {
        std::string value;
        bool operator==(const Text&) const = default;
    };
    struct Binary {
        std::vector<std::uint8_t> value;
        bool operator==(const Binary&) const = default;
    };

    std::variant<Null, Boolean, Integer, Unsigned, Float, Text, Binary> value;

    /// A `Text` literal holding a copy of `text`.
    static Literal from_str(std::string_view text) { return Literal{Text{std::string(text)}}; }
    bool operator==(const Literal&) const = default;
};

/// The literal's SQL text for `dialect`. Fails (status 500) for a non-finite float and for text
/// holding a NUL character; text for the MySQL family is written as hexadecimal UTF-8 bytes, so no
/// character of it is ever escaped.
[[nodiscard]] Result<std::string> write_value(const Literal& literal, backend::Dialect dialect);

/// The items as an English list: "" for none, the item for one, "a and b" for two, and
/// "a, b, and c" for three or more.
[[nodiscard]] std::string join_list(std::span<const std::string> items);

}  // namespace halvern::db::literal
