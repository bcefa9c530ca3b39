/*
 * Builds the pieces of asset tags: lists without duplicates, HTML-escaped text, the integrity and
 * nonce attributes, and the walk over a chunk's imports that gathers stylesheets and preload
 * files.
 */
#include <vite/tags.hpp>

#include <halvern/html/escape.hpp>

#include <algorithm>
#include <array>

namespace vite {

// A linear search keeps the first occurrence of a value, at its position.
void push_unique(std::vector<std::string>& list, std::string_view text) {
    if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
}

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    halvern::html::escape_into(text, out, halvern::html::Quotes::double_only);
    return out;
}

// Absent and empty values both add nothing, so two empty strings give ""; integrity always comes
// before nonce.
std::string tag_attributes(const std::optional<std::string>& integrity, const std::optional<std::string>& nonce) {
    std::string out;
    auto add = [&](std::string_view name, const std::optional<std::string>& value) {
        if (!value || value->empty()) return;
        out += ' ';
        out += name;
        out += "=\"";
        halvern::html::escape_into(*value, out, halvern::html::Quotes::double_only);
        out += '"';
    };
    add("integrity", integrity);
    add("nonce", nonce);
    return out;
}

// Matching is case-sensitive: a.CSS isn't a stylesheet.
bool is_stylesheet(std::string_view path) {
    constexpr std::array<std::string_view, 6> kExtensions{".css", ".scss", ".sass", ".less", ".styl", ".pcss"};
    return std::any_of(kExtensions.begin(), kExtensions.end(),
                       [&](std::string_view extension) { return path.ends_with(extension); });
}

void collect_chunk(const Manifest& manifest, std::string_view key, std::vector<std::string>& visited,
                   std::vector<std::string>& styles, std::vector<std::string>& preloads) {
    // A key is marked visited before its lookup, so cycles stop and an unknown key is also tried
    // only once.
    if (std::find(visited.begin(), visited.end(), key) != visited.end()) return;
    visited.emplace_back(key);
    const Chunk* chunk = manifest.find(key);
    if (chunk == nullptr) return;
    // Each import's file is pushed before recursing and this chunk's css only after the loop. For
    // e.js importing v.js, this gives styles v.css then e.css, and preload v.js.
    for (const std::string& import : chunk->imports) {
        if (const Chunk* imported = manifest.find(import)) push_unique(preloads, imported->file);
        collect_chunk(manifest, import, visited, styles, preloads);
    }
    for (const std::string& css : chunk->css) push_unique(styles, css);
}

}  // namespace vite
