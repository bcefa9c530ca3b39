/*
 * Builds the view setup in stages: a `Views` value collects template engines keyed by file
 * extension, named view locations and environment hooks. `register_views` then creates a shared
 * finder over `resources/views` under the app base path, using the collected namespaces and
 * extensions. At render time, `find_file` asks that finder for a template and pairs the result
 * with the engine for its extension. `find_file` relies on `register_views` having run first,
 * since it calls through `views.finder()`.
 */
#include <halvern/view/config.hpp>

#include <halvern/config/config.hpp>
#include <halvern/panic.hpp>

#include <algorithm>

namespace halvern::view::config {

std::optional<std::string_view> EmbeddedDir::file(std::string_view relative) const {
    for (const auto& [path, text] : files) {
        if (path == relative) return text;
    }
    return std::nullopt;
}

// Leading dots are stripped, so ".html" and "html" count as the same key. A re-registered
// extension is removed and the new engine goes to the front, so the newest registration comes
// first in the extension order passed to the finder.
Views& Views::engine(std::string_view extension, std::shared_ptr<const engine::ViewEngine> engine) {
    while (extension.starts_with('.')) extension.remove_prefix(1);
    std::erase_if(engines_, [&](const auto& entry) { return entry.first == extension; });
    engines_.insert(engines_.begin(), {std::string(extension), std::move(engine)});
    return *this;
}

Views& Views::namespace_(std::string name, ViewLocation location) {
    // Relative directories are resolved against `base_path_` at this call, so changing the base
    // path later doesn't move namespaces already added; registering a name again replaces it.
    if (auto* dir = std::get_if<std::filesystem::path>(&location.place); dir && dir->is_relative()) *dir = base_path_ / *dir;
    namespaces_.insert_or_assign(std::move(name), std::make_shared<const ViewLocation>(std::move(location)));
    return *this;
}

Views& Views::hook(engine::EnvironmentHook hook) {
    hooks_.push_back(std::move(hook));
    return *this;
}

// A failed serialization is treated as a programming error and panics rather than returning; on
// success, an existing key is overwritten.
void share_serialized(Views& views, std::string key, json::Expected<json::Value> value) {
    if (!value) {
        halvern::panic(fmt::format("the shared view data `{}` can't be serialized: {}", key, value.error().text()));
    }
    views.shared().insert_or_assign(std::move(key), std::move(*value));
}

Views register_views(Views views, const halvern::config::Config& config) {
    std::vector<std::string> extensions;
    // The extension list follows the order of `engines_`, newest registration first.
    for (const auto& [extension, engine] : views.engines_) extensions.push_back(extension);
    views.finder_ = std::make_shared<const finder::Finder>(config.app.base_path / "resources" / "views", views.namespaces_,
                                                           std::move(extensions), config.app.debug);
    return views;
}

std::expected<std::pair<std::shared_ptr<const finder::ViewFile>, std::shared_ptr<const engine::ViewEngine>>, finder::ViewError>
find_file(const Views& views, std::string_view name) {
    // Checked before the finder is consulted, so a setup with no engines reports that instead of a
    // missing file.
    if (views.engines().empty()) return std::unexpected(finder::ViewError{finder::ViewError::NoEngines{std::string(name)}});
    auto file = views.finder()->find(name);
    if (!file) return std::unexpected(std::move(file.error()));
    for (const auto& [extension, engine] : views.engines()) {
        if (extension == (*file)->extension) return std::pair{std::move(*file), engine};
    }
    halvern::panic("the finder only finds files with an engine's extension");
}

}  // namespace halvern::view::config
