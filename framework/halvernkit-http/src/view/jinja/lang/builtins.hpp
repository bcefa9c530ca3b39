#pragma once

#include <halvern/view/jinja/lang/environment.hpp>

#include <string_view>

namespace halvern::view::jinja::lang::detail {

/// Registers the standard filters, tests and globals.
void register_builtins(Environment& environment);
void register_filters(Environment& environment);
void register_tests(Environment& environment);

/// A namespace object holding `values`, emptied when the render running `state` ends.
Value make_namespace(State& state, Map values);

/// The methods of the built-in kinds: a map's `items`, `keys`, `values` and `get`, a string's
/// `upper`, `lower`, `strip`, `startswith`, `endswith`, `split` and `replace`.
[[nodiscard]] Expected<Value> call_builtin_method(const Value& target, std::string_view name, Args& args);

/// Reads `path` ("a.b", "items.0") from `value`, as the attribute arguments of filters do.
Value attribute_path(const Value& value, std::string_view path);

}  // namespace halvern::view::jinja::lang::detail
