#pragma once

#include <halvern/view/engine.hpp>
#include <halvern/view/finder.hpp>

#include <halvern/json/convert.hpp>
#include <halvern/json/value.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace halvern::config {
struct Config;
}

namespace halvern::view::config {

/// Files compiled into the program, by relative path, and the directory they were built from.
struct EmbeddedDir {
    std::filesystem::path source_dir;
    std::vector<std::pair<std::string, std::string_view>> files;

    /// The text of the file at `relative`, or none.
    [[nodiscard]] std::optional<std::string_view> file(std::string_view relative) const;
};

/// Where a namespace's views are: a directory on disk, or files compiled in.
struct ViewLocation {
    std::variant<std::filesystem::path, EmbeddedDir> place;
};

/// The view service: engines by extension, data shared with every view, namespaces and, once the
/// application is built (`register_views`), the finder.
class Views {
public:
    explicit Views(std::filesystem::path base_path = ".") : base_path_(std::move(base_path)) {}

    /// Registers `engine` for files ending in `extension` (leading dots dropped), in front of
    /// the others; an extension registered again moves to the front.
    Views& engine(std::string_view extension, std::shared_ptr<const engine::ViewEngine> engine);
    /// Registers the namespace `name`; a relative directory is taken under the base path.
    Views& namespace_(std::string name, ViewLocation location);
    /// Adds an environment hook, called for every template environment built.
    Views& hook(engine::EnvironmentHook hook);

    const std::vector<std::pair<std::string, std::shared_ptr<const engine::ViewEngine>>>& engines() const noexcept {
        return engines_;
    }
    const json::Object& shared() const noexcept { return shared_; }
    json::Object& shared() noexcept { return shared_; }
    const std::vector<engine::EnvironmentHook>& hooks() const noexcept { return hooks_; }
    const std::shared_ptr<const finder::Finder>& finder() const noexcept { return finder_; }
    const std::map<std::string, std::shared_ptr<const ViewLocation>, std::less<>>& namespaces() const noexcept {
        return namespaces_;
    }

private:
    friend Views register_views(Views views, const halvern::config::Config& config);

    std::vector<std::pair<std::string, std::shared_ptr<const engine::ViewEngine>>> engines_;
    json::Object shared_;
    std::map<std::string, std::shared_ptr<const ViewLocation>, std::less<>> namespaces_;
    std::filesystem::path base_path_;
    std::vector<engine::EnvironmentHook> hooks_;
    std::shared_ptr<const finder::Finder> finder_;
};

/// Shares a serialised value with every view, replacing an earlier one of that key. A value that
/// couldn't be serialised panics: sharing happens once, while the application is built.
void share_serialized(Views& views, std::string key, json::Expected<json::Value> value);

/// Shares `value` with every view (`share_serialized` of its JSON).
template <json::Writable T>
void share_value(Views& views, std::string key, const T& value) {
    share_serialized(views, std::move(key), json::to_json(value));
}

/// Finishes the views: the finder over the configuration's views directory, the namespaces and
/// the engines' extensions, caching outside debug mode.
[[nodiscard]] Views register_views(Views views, const halvern::config::Config& config);

/// The file for `name` and the first engine of its extension; `NoEngines` when none is registered.
[[nodiscard]] std::expected<std::pair<std::shared_ptr<const finder::ViewFile>, std::shared_ptr<const engine::ViewEngine>>,
                            finder::ViewError>
find_file(const Views& views, std::string_view name);

}  // namespace halvern::view::config
