#pragma once

#include <halvern/db/neutral/value.hpp>

#include <string>
#include <variant>
#include <vector>

namespace halvern::db::builder::expr {

/// One piece of a raw fragment: SQL text written verbatim (`Sql`, index 0) or a value bound in its
/// place (`Value`, index 1).
struct RawPart {
    std::variant<std::string, neutral::value::Value> kind;

    const std::string* sql() const noexcept { return std::get_if<std::string>(&kind); }
    const neutral::value::Value* value() const noexcept { return std::get_if<neutral::value::Value>(&kind); }
};

/// A fragment of SQL written by the application. Its text is written into the statement verbatim,
/// by design: it is never quoted or checked, so input from outside belongs in its bound values
/// (or in the builder's other methods), never in its text.
struct Raw {
    std::vector<RawPart> parts;
    /// A value list spliced into the fragment was empty; the compiler refuses the fragment.
    bool empty_list = false;

    /// One verbatim SQL part.
    static Raw sql(std::string text);
    std::string to_debug_string() const;
};

}  // namespace halvern::db::builder::expr
