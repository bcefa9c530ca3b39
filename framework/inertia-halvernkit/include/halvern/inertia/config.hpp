#pragma once

#include <halvern/inertia/props/props.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace halvern::inertia::request {
class InertiaRequest;
}
namespace halvern::inertia::response {
struct RootContext;
}
namespace halvern::inertia::ssr {
class Renderer;
}

namespace halvern::inertia::config {

/// Props shared with every page, asked for each page with the request.
using SharedPropsProvider = std::function<props::Props(const request::InertiaRequest&)>;
/// The asset version asked for on each use.
using VersionFunction = std::function<std::string()>;
/// A first visit's whole HTML document.
using RootTemplate = std::function<std::string(const response::RootContext&)>;
/// The page URL the front end shows.
using UrlFunction = std::function<std::string(const request::InertiaRequest&)>;

/// The Inertia settings of one layer: read-only once the layer holds them, shared by its handles.
class InertiaConfig {
public:
    /// Root id "app", no shared props, the empty version, the built-in document, no URL function,
    /// no server-side rendering; sharedProps listed, the other flags off.
    InertiaConfig();

    /// A fixed version (replacing a fixed one or a function).
    InertiaConfig version(std::string version) &&;
    /// A version function (replacing a fixed one or a function).
    InertiaConfig version_with(VersionFunction version) &&;
    InertiaConfig root_template(RootTemplate root_template) &&;
    InertiaConfig ssr(std::shared_ptr<const ssr::Renderer> gateway) &&;
    InertiaConfig share_with(SharedPropsProvider provider) &&;
    InertiaConfig url_with(UrlFunction url) &&;
    InertiaConfig encrypt_history(bool on) &&;
    InertiaConfig preserve_big_integers(bool on) &&;
    InertiaConfig all_error_messages(bool on) &&;
    InertiaConfig list_shared_props(bool on) &&;

    [[nodiscard]] const std::string& root_id() const noexcept { return root_id_; }
    [[nodiscard]] const std::vector<SharedPropsProvider>& shared_props() const noexcept { return shared_props_; }
    /// The fixed version, or the version function's answer now.
    [[nodiscard]] std::string current_version() const;
    [[nodiscard]] const RootTemplate& root_template() const noexcept { return root_template_; }
    [[nodiscard]] const std::optional<UrlFunction>& url() const noexcept { return url_; }
    [[nodiscard]] const std::shared_ptr<const ssr::Renderer>& ssr() const noexcept { return ssr_; }
    [[nodiscard]] bool encrypt_history() const noexcept { return encrypt_history_; }
    [[nodiscard]] bool list_shared_props() const noexcept { return list_shared_props_; }
    [[nodiscard]] bool preserve_big_integers() const noexcept { return preserve_big_integers_; }
    [[nodiscard]] bool all_error_messages() const noexcept { return all_error_messages_; }

private:
    std::string root_id_ = "app";
    std::vector<SharedPropsProvider> shared_props_;
    std::variant<std::string, VersionFunction> version_;
    RootTemplate root_template_;
    std::optional<UrlFunction> url_;
    std::shared_ptr<const ssr::Renderer> ssr_;
    bool encrypt_history_ = false;
    bool list_shared_props_ = true;
    bool preserve_big_integers_ = false;
    bool all_error_messages_ = false;
};

using ConfigPtr = std::shared_ptr<const InertiaConfig>;

}  // namespace halvern::inertia::config
