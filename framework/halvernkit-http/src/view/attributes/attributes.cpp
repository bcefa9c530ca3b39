/*
 * Keeps an ordered list of HTML attribute name/value pairs and renders them as the text that goes
 * inside a tag. Each value is Text (escaped when written), Html (written as given except for
 * double quotes) or Flag (a bare name, dropped when off). `set` checks names before storing them,
 * `only` and `except` filter copies, and `merge` lays these entries over a defaults list. On that
 * path, `class` and `style` values are joined through `combine` and `join_values` rather than
 * replaced.
 */
#include <halvern/view/attributes/attributes.hpp>

#include <halvern/html/escape.hpp>
#include <halvern/str/utf8.hpp>

#include <algorithm>

namespace halvern::view::attributes {

namespace {

// Linear search, so the cost grows with the size of `names`; matching is exact and case-sensitive.
bool named_in(std::span<const std::string> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Returns an empty view when the text is empty or is all whitespace, so callers can test `empty()`
// to skip blank input.
std::string_view trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    auto start = text.find_first_not_of(kSpace);
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(kSpace) - start + 1);
}

// Turns a value into markup so a Text and an Html value can be joined. Text is escaped here so the
// joined result can be stored as Html.
std::string as_html(const Value& value) {
    if (const auto* text = std::get_if<Text>(&value)) return html::escape(text->text);
    if (const auto* markup = std::get_if<Html>(&value)) return markup->html;
    return "";
}

}  // namespace

// Rejects empty names, malformed UTF-8, C0 and C1 control characters, space, quotes, `/`, `=`, `>`
// and Unicode noncharacters. Tab and newline are covered by the control range.
bool is_valid_name(std::string_view name) {
    if (name.empty()) return false;
    for (const str::utf8::CodePoint c : str::utf8::code_points(name)) {
        char32_t v = c.value;
        if (!c.well_formed) return false;
        if (v <= 0x1F || (v >= 0x7F && v <= 0x9F)) return false;
        if (v == ' ' || v == '"' || v == '\'' || v == '/' || v == '=' || v == '>') return false;
        // Noncharacters are U+FDD0..U+FDEF plus the last two code points of every plane, which the
        // mask on the low 16 bits catches.
        if ((v >= 0xFDD0 && v <= 0xFDEF) || (v & 0xFFFF) == 0xFFFE || (v & 0xFFFF) == 0xFFFF) return false;
    }
    return true;
}

// For `class`, splits both inputs on whitespace and keeps the first copy of each token in order:
// "btn  primary" with "primary big" gives "btn primary big". For any other name, each part is
// treated as style declarations: it is trimmed, joined with a space and ended with `;`. So "color:
// red" with "margin:0;" gives "color: red; margin:0;".
std::string join_values(std::string_view name, std::string_view old, std::string_view value) {
    std::string out;
    if (name == "class") {
        // The views point into `old` and `value`, which outlive this loop, so nothing is copied.
        std::vector<std::string_view> seen;
        for (std::string_view text : {old, value}) {
            std::size_t at = 0;
            while (at < text.size()) {
                auto start = text.find_first_not_of(" \t\n\r\f\v", at);
                if (start == std::string_view::npos) break;
                auto end = text.find_first_of(" \t\n\r\f\v", start);
                std::string_view token = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
                if (std::find(seen.begin(), seen.end(), token) == seen.end()) {
                    seen.push_back(token);
                    if (!out.empty()) out += ' ';
                    out += token;
                }
                // `end` is npos when the last token runs to the end of the text; that ends the
                // scan.
                at = end == std::string_view::npos ? text.size() : end;
            }
        }
        return out;
    }
    for (std::string_view text : {old, value}) {
        text = trim(text);
        if (text.empty()) continue;
        if (!out.empty()) out += ' ';
        out += text;
        if (!text.ends_with(';')) out += ';';
    }
    return out;
}

// A Flag that is off leaves the old value as it is. A Flag on either side means the new value wins
// outright. Two Text values stay Text. Any mix that includes Html becomes Html, with the Text side
// escaped first.
Value combine(std::string_view name, const Value& old, const Value& value) {
    const auto* flag = std::get_if<Flag>(&value);
    if (flag && !flag->on) return old;
    if (std::holds_alternative<Flag>(old) || flag) return value;
    const auto* old_text = std::get_if<Text>(&old);
    const auto* new_text = std::get_if<Text>(&value);
    if (old_text && new_text) return Text{join_values(name, old_text->text, new_text->text)};
    return Html{join_values(name, as_html(old), as_html(value))};
}

// Replacing an existing name keeps its position, so the order in which names first appear is also
// the render order.
Result<void> Attributes::set(std::string name, Value value) {
    if (!is_valid_name(name)) {
        return std::unexpected(error::Error::with_status(500, fmt::format("`{}` isn't a valid attribute name", name)));
    }
    for (Entry& entry : entries_) {
        if (entry.first == name) {
            entry.second = std::move(value);
            return {};
        }
    }
    entries_.emplace_back(std::move(name), std::move(value));
    return {};
}

// The pointer refers to storage inside this object and is null when the name is absent.
const Value* Attributes::get(std::string_view name) const {
    for (const Entry& entry : entries_) {
        if (entry.first == name) return &entry.second;
    }
    return nullptr;
}

// Keeps this list's order and ignores names in `names` that aren't present.
Attributes Attributes::only(std::span<const std::string> names) const {
    Attributes kept;
    for (const Entry& entry : entries_) {
        if (named_in(names, entry.first)) kept.entries_.push_back(entry);
    }
    return kept;
}

Attributes Attributes::except(std::span<const std::string> names) const {
    Attributes kept;
    for (const Entry& entry : entries_) {
        if (!named_in(names, entry.first)) kept.entries_.push_back(entry);
    }
    return kept;
}

// The result starts with the defaults in their order; names found only here are appended after
// them. Other duplicate names take this list's value.
Attributes Attributes::merge(const Attributes& defaults) const {
    Attributes merged = defaults;
    for (const Entry& entry : entries_) {
        auto found = std::find_if(merged.entries_.begin(), merged.entries_.end(),
                                  [&](const Entry& own) { return own.first == entry.first; });
        if (found == merged.entries_.end()) {
            merged.entries_.push_back(entry);
        } else if (entry.first == "class" || entry.first == "style") {
            found->second = combine(entry.first, found->second, entry.second);
        } else {
            found->second = entry.second;
        }
    }
    return merged;
}

std::string Attributes::display() const {
    std::string out;
    for (const auto& [name, value] : entries_) {
        // A Flag that is on falls through both branches below, so only its name is written.
        if (const auto* flag = std::get_if<Flag>(&value); flag && !flag->on) continue;
        if (!out.empty()) out += ' ';
        out += name;
        if (const auto* text = std::get_if<Text>(&value)) {
            out += "=\"";
            html::escape_into(text->text, out);
            out += '"';
        } else if (const auto* markup = std::get_if<Html>(&value)) {
            out += "=\"";
            // Html is assumed to be markup already, so only `"` is escaped to keep the quoted
            // value closed.
            for (char c : markup->html) {
                if (c == '"') {
                    out += "&quot;";
                } else {
                    out += c;
                }
            }
            out += '"';
        }
    }
    return out;
}

}  // namespace halvern::view::attributes
