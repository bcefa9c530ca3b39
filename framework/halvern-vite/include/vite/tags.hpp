#pragma once

#include <vite/manifest.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The pieces the asset tags are made of.
namespace vite {

/// Appends `text` unless an equal text is already in `list`.
void push_unique(std::vector<std::string>& list, std::string_view text);

/// " integrity=\"…\"" then " nonce=\"…\"", each only when given and not empty, escaped.
[[nodiscard]] std::string tag_attributes(const std::optional<std::string>& integrity,
                                         const std::optional<std::string>& nonce);

/// "&", `"`, "<" and ">" escaped; the apostrophe is kept.
[[nodiscard]] std::string escape_html(std::string_view text);

/// Whether `path` ends in ".css", ".scss", ".sass", ".less", ".styl" or ".pcss" (case-sensitive).
[[nodiscard]] bool is_stylesheet(std::string_view path);

/// Walks `key` depth-first, imports before style sheets: each imported chunk's file goes to
/// `preloads`, each chunk's css to `styles`. Keys in `visited` are walked once; missing keys add
/// nothing.
void collect_chunk(const Manifest& manifest, std::string_view key, std::vector<std::string>& visited,
                   std::vector<std::string>& styles, std::vector<std::string>& preloads);

}  // namespace vite
