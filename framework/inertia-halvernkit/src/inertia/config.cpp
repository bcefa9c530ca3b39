/*
 * Builds an InertiaConfig through chained setters and reports the asset version in force. Each
 * setter takes `*this` as an rvalue, changes one field and moves the object out, so a chain runs
 * on one temporary and a named config must be moved into it. Every setter but share_with replaces
 * its field; share_with adds to a list.
 */
#include <halvern/inertia/config.hpp>

#include <halvern/inertia/response.hpp>
#include <halvern/inertia/ssr/response.hpp>

#include <utility>

namespace halvern::inertia::config {

// With no root_template call, pages render into response::builtin_document.
InertiaConfig::InertiaConfig() : root_template_(&response::builtin_document) {}

InertiaConfig InertiaConfig::version(std::string version) && {
    version_ = std::move(version);
    return std::move(*this);
}

InertiaConfig InertiaConfig::version_with(VersionFunction version) && {
    version_ = std::move(version);
    return std::move(*this);
}

InertiaConfig InertiaConfig::root_template(RootTemplate root_template) && {
    root_template_ = std::move(root_template);
    return std::move(*this);
}

InertiaConfig InertiaConfig::ssr(std::shared_ptr<const ssr::Renderer> gateway) && {
    ssr_ = std::move(gateway);
    return std::move(*this);
}

// Providers pile up in call order; calling it twice keeps both.
InertiaConfig InertiaConfig::share_with(SharedPropsProvider provider) && {
    shared_props_.push_back(std::move(provider));
    return std::move(*this);
}

InertiaConfig InertiaConfig::url_with(UrlFunction url) && {
    url_ = std::move(url);
    return std::move(*this);
}

InertiaConfig InertiaConfig::encrypt_history(bool on) && {
    encrypt_history_ = on;
    return std::move(*this);
}

InertiaConfig InertiaConfig::preserve_big_integers(bool on) && {
    preserve_big_integers_ = on;
    return std::move(*this);
}

InertiaConfig InertiaConfig::all_error_messages(bool on) && {
    all_error_messages_ = on;
    return std::move(*this);
}

InertiaConfig InertiaConfig::list_shared_props(bool on) && {
    list_shared_props_ = on;
    return std::move(*this);
}

// version_ holds either a fixed string or a function, and the function runs on every call; a null
// function gives an empty version.
std::string InertiaConfig::current_version() const {
    if (const auto* fixed = std::get_if<std::string>(&version_)) return *fixed;
    const auto& function = std::get<VersionFunction>(version_);
    return function ? function() : std::string();
}

}  // namespace halvern::inertia::config
