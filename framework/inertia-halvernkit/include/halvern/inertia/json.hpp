#pragma once

#include <halvern/json/convert.hpp>
#include <halvern/json/value.hpp>

#include <string>
#include <string_view>

namespace halvern::inertia::json {

// Inside `halvern::inertia` this namespace hides the framework's `json`: qualified names such as
// `json::Value` reach the framework's through this directive.
using namespace halvern::json;

/// `text` (compact JSON) with "<", ">", "&", "/", U+2028 and U+2029 written as JSON escapes, so
/// that it can sit inside an HTML script element; it still reads as the same value.
[[nodiscard]] std::string escape_for_html(std::string_view text);

/// `value` as compact JSON made safe inside HTML; "null" when it can't be written.
template <halvern::json::Writable T>
[[nodiscard]] std::string to_html_json(const T& value) {
    halvern::json::Expected<std::string> text = halvern::json::to_json_text(value);
    if (!text) return "null";
    return escape_for_html(*text);
}

}  // namespace halvern::inertia::json
