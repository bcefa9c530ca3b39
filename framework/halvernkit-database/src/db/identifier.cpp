/*
 * Quotes SQL identifiers and parses and validates table names. Each dotted part is wrapped in
 * double quotes for PostgreSQL and backticks for any other dialect, with the quote character
 * doubled inside. TableName splits at the first dot into an optional schema and a name.
 * reserved_alias hands out distinct alias names from a counter shared by the whole process.
 */
#include <halvern/db/identifier.hpp>

#include "db/debug_text.hpp"

#include <halvern/str/ascii.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace halvern::db::identifier {

void append_quoted_part(std::string& out, backend::Dialect dialect, std::string_view text) {
    const char quote = dialect == backend::Dialect::postgresql ? '"' : '`';
    out += quote;
    for (char c : text) {
        // Doubling escapes the quote: a`b becomes `a``b` in the backtick dialect.
        if (c == quote) out += quote;
        out += c;
    }
    out += quote;
}

std::string quote_part(backend::Dialect dialect, std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_quoted_part(out, dialect, text);
    return out;
}

namespace {
void append_dotted(std::string& out, backend::Dialect dialect, std::string_view text) {
    // Every dot splits, so "a.b" becomes `a`.`b`; text without a dot is a single part, and empty
    // text becomes two quote characters.
    for (;;) {
        auto dot = text.find('.');
        append_quoted_part(out, dialect, text.substr(0, dot));
        if (dot == std::string_view::npos) return;
        out += '.';
        text.remove_prefix(dot + 1);
    }
}

bool is_valid_part(std::string_view part) noexcept {
    if (part.empty()) return false;
    if (!(str::ascii::is_letter(part.front()) || part.front() == '_')) return false;
    return std::all_of(part.begin(), part.end(), [](char c) { return str::ascii::is_alphanumeric(c) || c == '_'; });
}

std::atomic<std::uint64_t> reserved_counter{0};
}  // namespace

// Unlike quote_part, this splits at dots, so a name that itself contains a dot can't be quoted as
// one part here.
std::string quote(backend::Dialect dialect, std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_dotted(out, dialect, text);
    return out;
}

// At most one dot. Each part must be non-empty, start with an ASCII letter or underscore and hold
// only ASCII letters, digits and underscores: "s.t" passes, while "s.t.u" and "1t" fail.
bool is_valid_name(std::string_view text) noexcept {
    auto dot = text.find('.');
    if (dot == std::string_view::npos) return is_valid_part(text);
    std::string_view table = text.substr(dot + 1);
    return table.find('.') == std::string_view::npos && is_valid_part(text.substr(0, dot)) && is_valid_part(table);
}

std::string reserved_alias() {
    // fetch_add gives each call a different number; relaxed order is enough because only
    // distinctness is needed.
    return "halvern_reserved_" + std::to_string(reserved_counter.fetch_add(1, std::memory_order_relaxed));
}

TableName TableName::parse(std::string_view text) {
    // Splits at the first dot only: "a.b.c" gives schema "a" and name "b.c".
    auto dot = text.find('.');
    if (dot == std::string_view::npos) return TableName{std::nullopt, std::string(text)};
    return TableName{std::string(text.substr(0, dot)), std::string(text.substr(dot + 1))};
}

void TableName::append_quoted(std::string& out, backend::Dialect dialect) const {
    if (schema) {
        // The schema is split at its dots but the name is quoted whole, so parsed "a.b.c" becomes
        // `a`.`b.c`.
        append_dotted(out, dialect, *schema);
        out += '.';
    }
    append_quoted_part(out, dialect, name);
}

std::string TableName::quoted(backend::Dialect dialect) const {
    std::string out;
    append_quoted(out, dialect);
    return out;
}

std::string TableName::display() const { return schema ? *schema + "." + name : name; }

std::string TableName::to_debug_string() const {
    std::string out = "TableName { schema: ";
    debug_text::optional_string(out, schema);
    out += ", name: ";
    debug_text::string(out, name);
    out += " }";
    return out;
}

}  // namespace halvern::db::identifier
