#pragma once

#include <string>
#include <string_view>

namespace halvern::html {

/// Which quotes `escape_into` replaces: both, or the double quote only, for text inside a
/// double-quoted attribute that keeps its apostrophes as written.
enum class Quotes { both, double_only };

/// Appends `text` to `out` with the five HTML-special characters replaced: "&" by "&amp;", "<"
/// by "&lt;", ">" by "&gt;", '"' by "&quot;" and "'" by "&#039;" (unless `quotes` keeps it).
/// Everything else, entities included, is copied unchanged, so escaping twice escapes the
/// ampersands again.
void escape_into(std::string_view text, std::string& out, Quotes quotes = Quotes::both);

/// `text` escaped as by `escape_into`, in a new string.
std::string escape(std::string_view text);

/// Whether `name` may be written as an HTML attribute name: not empty, and free of control
/// characters, space, '"', "'", "/", "=", ">" and noncharacters.
bool is_attribute_name(std::string_view name) noexcept;

}  // namespace halvern::html
