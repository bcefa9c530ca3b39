/*
 * Renders typed values as SQL literal text for one dialect, so a value can be written into a
 * statement instead of bound. write_value dispatches on the literal's variant to one helper per
 * type. Integers and floats go through std::to_chars, text is quoted or hex-encoded depending on
 * the dialect, and bytes are hex-encoded. Values with no faithful literal form come back as errors
 * instead of text: non-finite floats and text containing NUL. join_list is a separate helper that
 * joins strings into English prose.
 */
#include <halvern/db/literal.hpp>

#include <halvern/overloaded.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <span>

namespace halvern::db::literal {

namespace {

using backend::Dialect;

// Appends two lowercase hex digits per byte, high nibble first: {0xab, 0x01} gives "ab01".
void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out.reserve(out.size() + bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0f];
    }
}

std::string decimal(double number) {
    // Fixed notation without a precision is the shortest text that reads back as the same value,
    // with every digit written out (1e21 has 22). The longest is under 330 characters: 309 digits
    // before the point at most, or 5e-324's 324 places after it.
    std::array<char, 400> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number, std::chars_format::fixed);
    return std::string(buffer.data(), end);
}

// The 24-byte buffer holds the longest int64, -9223372036854775808, which is 20 characters.
// Negatives are parenthesised, so -5 becomes (-5) and its minus can't join a preceding minus into
// a "--" comment.
std::string integer(std::int64_t value) {
    std::array<char, 24> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    std::string digits(buffer.data(), end);
    return value < 0 ? "(" + digits + ")" : digits;
}

std::string unsigned_integer(std::uint64_t value) {
    std::array<char, 24> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), end);
}

// Infinity and NaN have no literal form here, so they fail. -0.0 also has its sign bit set, so it
// comes out parenthesised like any other negative.
Result<std::string> floating(double value) {
    if (!std::isfinite(value)) return std::unexpected(error::Error::msg("can't escape a non-finite database literal"));
    std::string number = decimal(value);
    return std::signbit(value) ? "(" + number + ")" : number;
}

Result<std::string> text(std::string_view value, Dialect dialect) {
    // NUL is rejected up front for every dialect, before any escaping starts.
    if (value.find('\0') != std::string_view::npos) {
        return std::unexpected(error::Error::msg("can't escape NUL-containing text; bind or escape binary bytes"));
    }
    std::string out;
    switch (dialect) {
    // In a PostgreSQL E'' string both backslash and quote act as escapes, so each is doubled:
    // a'b\c becomes E'a''b\\c'.
    case Dialect::postgresql:
        out.reserve(value.size() + 3);
        out += "E'";
        for (char c : value) {
            if (c == '\\' || c == '\'') out += c;
            out += c;
        }
        out += '\'';
        return out;
    // MySQL and MariaDB get the raw bytes as a hex literal with a utf8mb4 introducer, so nothing
    // needs escaping: "hi" becomes _utf8mb4 X'6869'.
    case Dialect::mysql:
    case Dialect::mariadb:
        out += "_utf8mb4 X'";
        append_hex(out, {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()});
        out += '\'';
        return out;
    case Dialect::sqlite:
        break;
    }
    // SQLite falls through to the standard form, in which only the single quote is doubled: it's
    // becomes 'it''s'.
    out.reserve(value.size() + 2);
    out += '\'';
    for (char c : value) {
        if (c == '\'') out += c;
        out += c;
    }
    out += '\'';
    return out;
}

std::string binary(std::span<const std::uint8_t> bytes, Dialect dialect) {
    // The C++ text is E'\\x, which PostgreSQL reads as the bytea hex prefix \x. The other dialects
    // use X'...' blob literals.
    std::string out = dialect == Dialect::postgresql ? "E'\\\\x" : "X'";
    append_hex(out, bytes);
    out += dialect == Dialect::postgresql ? "'::pg_catalog.bytea" : "'";
    return out;
}

}  // namespace

Result<std::string> write_value(const Literal& literal, Dialect dialect) {
    return std::visit(
        Overloaded{
            [](const Literal::Null&) -> Result<std::string> { return "NULL"; },
            [&](const Literal::Boolean& b) -> Result<std::string> {
                // PostgreSQL has a boolean type and gets TRUE or FALSE. Every other dialect gets 1
                // or 0.
                if (dialect == Dialect::postgresql) return b.value ? "TRUE" : "FALSE";
                return b.value ? "1" : "0";
            },
            [](const Literal::Integer& i) -> Result<std::string> { return integer(i.value); },
            [](const Literal::Unsigned& u) -> Result<std::string> { return unsigned_integer(u.value); },
            [](const Literal::Float& f) { return floating(f.value); },
            [&](const Literal::Text& t) { return text(t.value, dialect); },
            [&](const Literal::Binary& b) -> Result<std::string> { return binary(b.value, dialect); },
        },
        literal.value);
}

// An empty list gives an empty string. Three or more items take a serial comma: {a, b, c} gives
// "a, b, and c".
std::string join_list(std::span<const std::string> items) {
    if (items.empty()) return {};
    if (items.size() == 1) return items.front();
    if (items.size() == 2) return items[0] + " and " + items[1];
    std::string out;
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        out += items[i];
        out += ", ";
    }
    out += "and ";
    out += items.back();
    return out;
}

}  // namespace halvern::db::literal
