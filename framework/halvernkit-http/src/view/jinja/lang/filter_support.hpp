#pragma once

#include <halvern/view/jinja/lang/args.hpp>
#include <halvern/view/jinja/lang/state.hpp>
#include <halvern/view/jinja/lang/value.hpp>

#include <string>
#include <string_view>
#include <vector>

// What the standard filters share, and the text filters that `register_filters` registers.
namespace halvern::view::jinja::lang::detail {

using ValueList = std::vector<Value>;

/// Upper- and lower-cased text: ASCII directly, anything else through Unicode case mapping.
std::string upper_text(std::string_view text);
std::string lower_text(std::string_view text);
/// The code points of UTF-8 text, each as the bytes it takes.
std::vector<std::string_view> code_points(std::string_view text);
/// `text` as a string that is safe when `source` is.
Value same_safety(const Value& source, std::string text);
/// The error for an undefined value passed to `filter`.
std::unexpected<Error> undefined_input(std::string_view filter);
[[nodiscard]] Expected<void> defined(const Value& value, std::string_view filter);
/// The value's text, or its items, failing on undefined.
[[nodiscard]] Expected<std::string> filter_text(const Value& value, std::string_view filter);
[[nodiscard]] Expected<ValueList> filter_items(const Value& value, std::string_view filter);

Expected<Value> truncate_filter(State& state, const Value& value, Args& args);
Expected<Value> indent_filter(State& state, const Value& value, Args& args);
Expected<Value> center_filter(State& state, const Value& value, Args& args);
Expected<Value> title_filter(State& state, const Value& value, Args& args);
Expected<Value> capitalize_filter(State& state, const Value& value, Args& args);
Expected<Value> striptags_filter(State& state, const Value& value, Args& args);
Expected<Value> wordcount_filter(State& state, const Value& value, Args& args);
Expected<Value> replace_filter(State& state, const Value& value, Args& args);
Expected<Value> escape_filter(State& state, const Value& value, Args& args);

}  // namespace halvern::view::jinja::lang::detail
