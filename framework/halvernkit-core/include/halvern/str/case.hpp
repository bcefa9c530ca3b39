#pragma once

#include <string>
#include <string_view>

// Case conversions. The namespace is spelt `case_` because `case` is a keyword.
namespace halvern::str::case_ {

/// `text` with full Unicode lower-casing (final sigma included), language-neutral.
std::string lower(std::string_view text);

/// Words joined by `separator` and lower-cased: a word starts at the text's start, after
/// whitespace (dropped), and at every ASCII upper-case letter ("HelloWorld" -> "hello world").
std::string delimit(std::string_view text, std::string_view separator);

/// `delimit` with "_"; a text of ASCII lower-case letters only comes back unchanged.
/// "HelloWorld" -> "hello_world", "ABC" -> "a_b_c".
std::string snake(std::string_view text);

/// A slug: "@" becomes "{sep}at{sep}", the text is lower-cased, alphanumeric characters stay,
/// whitespace, the other separator and characters of `separator` break words, anything else is
/// dropped. Nothing is transliterated. "Hello,  World_2@Home!" -> "hello-world-2-at-home".
std::string slug(std::string_view text, std::string_view separator);

}  // namespace halvern::str::case_
