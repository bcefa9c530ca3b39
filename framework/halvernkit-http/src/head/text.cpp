#include <halvern/head/text.hpp>

#include <halvern/html/escape.hpp>
#include <halvern/str/ascii.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace halvern::head {

namespace {

// The value of the first data-inertia="…" inside the line's opening tag.
std::optional<std::string_view> key_of(std::string_view line) {
    std::string_view tag = line.substr(0, line.find('>'));
    constexpr std::string_view kAttribute = "data-inertia=\"";
    auto at = tag.find(kAttribute);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(at + kAttribute.size());
    auto end = rest.find('"');
    if (end == std::string_view::npos) return std::nullopt;
    return rest.substr(0, end);
}

bool is_title_tag(std::string_view line) {
    auto start = line.find_first_not_of(" \t\n\f\r");
    if (start == std::string_view::npos) return false;
    line.remove_prefix(start);
    if (line.size() <= 6 || !str::ascii::istarts_with(line, "<title")) return false;
    char next = line[6];
    return next == '>' || next == '\t' || next == '\n' || next == '\f' || next == '\r' || next == ' ';
}

}  // namespace

void write_attribute(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    html::escape_into(value, out);
    out += '"';
}

void escape_json_for_script(std::string_view text, std::string& out) {
    for (char c : text) {
        switch (c) {
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default: out += c;
        }
    }
}

std::string merge_ssr_head(std::span<const std::string> server, std::span<const std::string> rendered) {
    std::vector<std::string_view> keys;
    bool server_title = false;
    for (std::string_view line : server) {
        if (auto key = key_of(line)) keys.push_back(*key);
        server_title = server_title || is_title_tag(line);
    }
    std::string out;
    bool first = true;
    auto add_line = [&](std::string_view line) {
        if (!first) out += '\n';
        out += line;
        first = false;
    };
    for (std::string_view line : server) add_line(line);
    for (std::string_view line : rendered) {
        auto key = key_of(line);
        if (key && std::find(keys.begin(), keys.end(), *key) != keys.end()) continue;
        if (server_title && is_title_tag(line)) continue;
        add_line(line);
    }
    return out;
}

bool element::is_open_graph_property(std::string_view property) noexcept {
    constexpr std::array<std::string_view, 8> kPrefixes{"og:",    "article:", "book:", "profile:",
                                                        "music:", "video:",   "fb:",   "product:"};
    return std::any_of(kPrefixes.begin(), kPrefixes.end(),
                       [&](std::string_view prefix) { return has_open_graph_prefix(property, prefix); });
}

}  // namespace halvern::head
