#pragma once

#include <halvern/view/engine.hpp>
#include <halvern/view/jinja/lang/environment.hpp>
#include <halvern/view/jinja/lang/value.hpp>

#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace halvern::view::jinja {

/// The view engine for templates in the template language: it builds a template environment per
/// (finder, extension, render mode), with the framework's escaping, loader, functions and filters
/// and the views' hooks, and renders each view with its data layers. Outside debug mode the
/// environments are cached (and each template is parsed once); in debug mode every render builds
/// its own, so edited templates are seen at once.
class JinjaEngine final : public engine::ViewEngine {
public:
    /// The application's shared data as a template value, and the environment built with it.
    struct Built {
        lang::Value shared;
        lang::Environment environment;
    };

    JinjaEngine() = default;

    [[nodiscard]] Result<http::html::Html> render(const engine::RenderRequest& request) const override;

    /// The environment for the request: cached, or built anew (always in debug mode).
    [[nodiscard]] std::shared_ptr<const Built> environment(const engine::RenderRequest& request) const;

    /// How many environments the cache holds.
    [[nodiscard]] std::size_t cached_environments() const;

private:
    struct Entry {
        std::weak_ptr<const finder::Finder> finder;  // compared by owner, so a dead finder never matches
        std::string extension;
        engine::RenderMode mode;
        std::shared_ptr<const Built> built;
    };

    mutable std::shared_mutex lock_;
    mutable std::vector<Entry> environments_;
};

/// Builds one environment for the request: settings, loader, formatter, the framework's
/// entries, then the hooks.
[[nodiscard]] lang::Environment build_environment(const engine::RenderRequest& request);

/// The context of one render: session, old input, shared data, request data, view data, the
/// error bags and the view's HTML values, later layers winning.
[[nodiscard]] lang::Context template_context(const engine::RenderRequest& request, const lang::Value& shared);

/// The template error of an engine error in `request`'s render, with the message that explains
/// view data hiding a function of the same name.
[[nodiscard]] engine::TemplateError template_error(const lang::Environment& environment,
                                                   const engine::RenderRequest& request, const lang::Error& error);

}  // namespace halvern::view::jinja
