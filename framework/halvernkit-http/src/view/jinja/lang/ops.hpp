#pragma once

#include "ast.hpp"

#include <halvern/view/jinja/lang/error.hpp>
#include <halvern/view/jinja/lang/state.hpp>
#include <halvern/view/jinja/lang/value.hpp>

#include <optional>
#include <string>
#include <string_view>

// The operators of template expressions, with Jinja2's (Python's) semantics.
namespace halvern::view::jinja::lang::detail {

/// `left op right` for the arithmetic operators; `escape` decides how a safe string combines
/// with a plain one under `+`.
[[nodiscard]] Expected<Value> arithmetic(Op op, const Value& left, const Value& right, AutoEscape escape);
/// `left op right` for the comparison operators and `in` / `not in`.
[[nodiscard]] Expected<bool> compare(Op op, const Value& left, const Value& right);
/// Orders two values as sorting does: numbers with numbers, strings with strings, sequences item
/// by item; other pairs fail.
[[nodiscard]] Expected<int> order(const Value& left, const Value& right);
/// `value[start:stop:step]` of a string or sequence.
[[nodiscard]] Expected<Value> slice(const Value& value, const Value& start, const Value& stop, const Value& step);
/// Python's `text % args` (a tuple or sequence gives several values).
[[nodiscard]] Expected<std::string> percent_format(std::string_view format, const Value& args);
/// The text of a string, HTML-escaped unless it is safe.
std::string escaped_text(const Value& value);

}  // namespace halvern::view::jinja::lang::detail
