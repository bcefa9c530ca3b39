/*
 * Turns the short text forms callers write for columns, tables, selections and orderings into
 * builder values, and picks display names for sources. parse_column cuts text at each "->" into a
 * column part and JSON path sections. It then splits the column part at every "." into qualifiers
 * and a name, and append_segments breaks each path section into key and index segments.
 * Source::table and Selection::from first split off an " as " alias and then parse what is left.
 * union_alias and Source::name name a source, following the first query of a union down through
 * nested unions.
 */
#include <halvern/db/builder/expr.hpp>
#include <halvern/db/select.hpp>

#include <halvern/str/utf8.hpp>

#include <charconv>

namespace halvern::db::builder::expr {

namespace {

// An unsigned decimal with one optional leading "+" that fits 64 bits.
std::optional<std::uint64_t> parse_index(std::string_view text) {
    // Only one "+" is dropped, so "++1" reaches the digit loop and fails there; "+42" becomes "42"
    // and then 42.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // The digit check rejects signs, spaces and other text before from_chars sees it, so a partial
    // read such as "12a" can't succeed.
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value past 64 bits, such as "18446744073709551616", makes from_chars report out of range
    // and gives nullopt.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A key section: a leading key, then "[n]" indexes; a section that isn't wholly of that form is
// one key, as written.
void append_segments(std::vector<PathSegment>& keys, std::string_view section) {
    // Remembers where this section's segments start, so a failed parse removes only the segments
    // this call added.
    const std::size_t first = keys.size();
    std::size_t bracket = section.find('[');
    std::string_view rest = bracket == std::string_view::npos ? std::string_view() : section.substr(bracket);
    // A key is pushed only when text comes before the first "[": "tags[0][1]" gives key "tags",
    // then 0 and 1, while "[0]" gives only the index. An empty section pushes nothing here and
    // becomes the key "" below.
    if (bracket != 0 && !section.empty()) keys.emplace_back().kind.emplace<std::string>(section.substr(0, bracket));
    while (rest.starts_with('[')) {
        std::size_t close = rest.find(']');
        // An unclosed bracket or a bracket holding a non-number stops the loop and leaves rest
        // non-empty, which the check below treats as failure.
        if (close == std::string_view::npos) break;
        auto index = parse_index(rest.substr(1, close - 1));
        if (!index) break;
        keys.emplace_back().kind.emplace<std::uint64_t>(*index);
        rest.remove_prefix(close + 1);
    }
    // On failure or trailing text the added segments are replaced by the whole section as one key:
    // "a[x]" and "a[0]b" each become a single string key.
    if (keys.size() == first || !rest.empty()) {
        keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(first), keys.end());
        keys.emplace_back().kind.emplace<std::string>(section);
    }
}

bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The text without leading and trailing Unicode white space.
std::string_view trim(std::string_view text) {
    // Decodes code points so multi-byte white space is recognised. begin is the first non-white
    // point and end lies just past the last one.
    std::size_t begin = 0, end = 0, at = 0;
    bool seen = false;
    while (at < text.size()) {
        str::utf8::CodePoint point = str::utf8::decode(text, at);
        if (!is_white_space(point.value)) {
            if (!seen) begin = at;
            seen = true;
            end = at + point.length;
        }
        at += point.length;
    }
    // Empty or all-white text gives an empty view.
    return seen ? text.substr(begin, end - begin) : std::string_view();
}

// The name and alias of "name as alias" (the first " as ", the letters in any ASCII case).
std::pair<std::string_view, std::optional<std::string_view>> split_alias(std::string_view text) {
    // Matches only a single space on each side, and OR-ing with 0x20 folds just "A" and "S" to
    // lower case. "users AS u" gives ("users", "u"). The first match wins, so "a as b as c" gives
    // name "a" and alias "b as c".
    for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
        if (text[i] == ' ' && (text[i + 1] | 0x20) == 'a' && (text[i + 2] | 0x20) == 's' && text[i + 3] == ' ') {
            return {trim(text.substr(0, i)), trim(text.substr(i + 4))};
        }
    }
    return {trim(text), std::nullopt};
}

std::optional<std::string> owned(std::optional<std::string_view> text) {
    return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

}  // namespace

// Example: "t.data->items[2]->name" gives column part "t.data" and sections "items[2]" and "name",
// so qualifiers ["t"], name "data" and keys items, 2, name, returned as a JsonPath.
Target parse_column(std::string_view text) {
    std::size_t arrow = text.find("->");
    // With no "->", substr with npos keeps the whole text as the column part.
    std::string_view column = text.substr(0, arrow);
    std::vector<PathSegment> keys;
    while (arrow != std::string_view::npos) {
        text.remove_prefix(arrow + 2);
        arrow = text.find("->");
        append_segments(keys, text.substr(0, arrow));
    }
    ColumnRef reference;
    // Every dot splits, so "s.t.c" gives qualifiers "s" and "t" and name "c".
    for (auto dot = column.find('.'); dot != std::string_view::npos; dot = column.find('.')) {
        reference.qualifiers.emplace_back(column.substr(0, dot));
        column.remove_prefix(dot + 1);
    }
    if (column == "*") {
        reference.name = Star{};
        return Target{std::move(reference)};
    }
    reference.name = std::string(column);
    // Without any "->" the result is a plain ColumnRef, not a JsonPath.
    if (keys.empty()) return Target{std::move(reference)};
    return Target{JsonPath{std::move(reference), std::move(keys)}};
}

Expr col(std::string_view text) { return Expr(parse_column(text)); }

Expr qualified_col(std::string_view table, std::string_view column) {
    // When neither part has "." or "->", the reference is built directly; otherwise the two are
    // joined with "." and reparsed, so table "s.t" and column "c" give qualifiers "s" and "t".
    auto plain = [](std::string_view t) { return t.find('.') == std::string_view::npos && t.find("->") == std::string_view::npos; };
    if (plain(table) && plain(column)) {
        // The name starts as Star and is replaced only when the column isn't "*".
        ColumnRef reference{{std::string(table)}, Star{}};
        if (column != "*") reference.name = std::string(column);
        return Expr(std::move(reference));
    }
    std::string joined;
    joined.reserve(table.size() + column.size() + 1);
    joined.append(table).append(".").append(column);
    return col(joined);
}

Source Source::table(std::string_view text) {
    auto [name, alias] = split_alias(text);
    return Table{identifier::TableName::parse(name), owned(alias)};
}

Selection Selection::from(std::string_view text) {
    auto [name, alias] = split_alias(text);
    return Selection(col(name), owned(alias));
}

Order Order::from(std::string_view text) { return Order(col(text)); }

// Only the first query's source counts: a table gives its alias or else its bare name without
// schema, a subquery its alias, and a nested union recurses. An empty list or any other kind gives
// "union".
std::string union_alias(std::span<const SharedSelect> queries) {
    if (queries.empty()) return "union";
    const Source& source = queries.front()->from;
    if (const auto* table = source.as<Source::Table>()) return table->alias ? *table->alias : table->name.name;
    if (const auto* subquery = source.as<Source::Subquery>()) return subquery->alias;
    if (const auto* nested = source.as<Source::Union>()) return union_alias(nested->queries);
    return "union";
}

std::optional<std::string> Source::name() const {
    // Unlike union_alias, a table without an alias gives display(), which keeps the schema, and
    // kinds not listed give nullopt.
    if (const auto* table = as<Table>()) return table->alias ? *table->alias : table->name.display();
    if (const auto* subquery = as<Subquery>()) return subquery->alias;
    if (const auto* nested = as<Union>()) return union_alias(nested->queries);
    return std::nullopt;
}

}  // namespace halvern::db::builder::expr
