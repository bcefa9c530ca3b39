#pragma once

#include <halvern/db/backend/dialect.hpp>
#include <halvern/str/ascii.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::db::sanitize {

/// `sql` for a trace: every string, number and other literal becomes "?", comments go (a block
/// comment leaves one space), and identifiers, keywords, operators and placeholders stay. One
/// left-to-right scan, no grammar. Double quotes enclose strings on the MySQL family and
/// identifiers elsewhere. Gives nothing when a string, quoted identifier, dollar-quoted string or
/// block comment isn't closed: what follows can't be told apart from a literal. Never longer than
/// `sql`.
std::optional<std::string> sanitize_literals(std::string_view sql, backend::Dialect dialect);

/// The position just after the quote that closes the one at `open` (a doubled `quote` doesn't
/// close; with `backslash_escapes` a backslash skips the byte after it), or none when nothing
/// closes it.
std::optional<std::size_t> quoted_end(std::string_view text, std::size_t open, char quote, bool backslash_escapes);

/// The length of the number `text` starts with (a digit or a dot): hexadecimal and binary forms
/// such as 0xFF, or digits with a fraction and an exponent that has at least one digit.
std::size_t number_len(std::string_view text);

/// An ASCII letter or digit, "_", or any byte of a multi-byte UTF-8 character.
constexpr bool is_identifier_byte(char c) noexcept {
    auto byte = static_cast<unsigned char>(c);
    return str::ascii::is_alphanumeric(byte) || byte == '_' || byte >= 0x80;
}

}  // namespace halvern::db::sanitize
