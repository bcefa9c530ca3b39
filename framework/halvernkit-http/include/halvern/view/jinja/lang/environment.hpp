#pragma once

#include <halvern/view/jinja/lang/args.hpp>
#include <halvern/view/jinja/lang/context.hpp>
#include <halvern/view/jinja/lang/error.hpp>
#include <halvern/view/jinja/lang/object.hpp>
#include <halvern/view/jinja/lang/state.hpp>
#include <halvern/view/jinja/lang/value.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::view::jinja::lang {

/// A callable global: `name(args)`.
using Function = std::function<Expected<Value>(State& state, Args& args)>;
/// A filter: `value|name(args)`.
using Filter = std::function<Expected<Value>(State& state, const Value& value, Args& args)>;
/// A test: `value is name(args)`.
using Test = std::function<Expected<bool>(State& state, const Value& value, Args& args)>;
/// Gives the source text of the template `name`. Its errors (a template-not-found error when
/// there is no such template) end the render as they are.
using Loader = std::function<Expected<std::string>(std::string_view name)>;
/// Chooses the escaping of a template's output by its name.
using AutoEscapeCallback = std::function<AutoEscape(std::string_view name)>;
/// Writes the value of an expression tag (`{{ … }}`) to `out`.
using Formatter = std::function<Expected<void>(std::string& out, State& state, const Value& value)>;

/// The standard writing of an expression tag's value: none writes nothing, booleans "true" or
/// "false", safe strings and objects whose display is markup unchanged, undefined fails (an
/// undefined-value error), anything else its display text, escaped with `html::escape` when the
/// output escapes HTML.
[[nodiscard]] Expected<void> format_value(std::string& out, State& state, const Value& value);

/// A parsed template, shared by every render of it.
class Template;

/// A template environment: settings, a loader, globals, filters and tests, and the cache of parsed
/// templates (each template is parsed once for the environment's life). Build it, then share it
/// (by `std::shared_ptr<const Environment>`, say): rendering is const and safe from many threads
/// at once; the setters are not, and must not run while renders do.
///
/// Undefined values are semi-strict: printing one, iterating over it or reading an attribute or
/// an item of it fails; testing it for truth gives false.
class Environment {
public:
    /// An environment with the standard filters, tests and globals (`range`, `dict`, `namespace`),
    /// no loader, HTML auto-escaping for every template, the standard formatter, debug off.
    Environment();
    ~Environment();
    Environment(Environment&&) noexcept;
    Environment& operator=(Environment&&) noexcept;
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    void set_debug(bool debug);
    bool debug() const noexcept;
    /// The loader for the rendered template and for every `extends`, `include` and `import`.
    /// Without one, every template name is not found.
    void set_loader(Loader loader);
    void set_auto_escape(AutoEscapeCallback callback);
    /// Replaces the standard formatter (`format_value`, which a formatter may call for the
    /// values it doesn't treat itself).
    void set_formatter(Formatter formatter);

    /// Registers a global value, a function (a callable global), a filter or a test; a name
    /// already registered is replaced, the engine's own entries included.
    void add_global(std::string name, Value value);
    void add_function(std::string name, Function function);
    void add_filter(std::string name, Filter filter);
    void add_test(std::string name, Test test);
    /// The global `name`, or undefined.
    Value global(std::string_view name) const;
    /// The globals in registration order (functions are plain objects).
    const std::vector<std::pair<std::string, Value>>& globals() const noexcept;

    /// The template `name`, from the cache or loaded and parsed. Loader and syntax errors are
    /// returned as they are.
    [[nodiscard]] Expected<std::shared_ptr<const Template>> get_template(std::string_view name) const;
    /// Renders the template `name` with `context`.
    [[nodiscard]] Expected<std::string> render(std::string_view name, const Context& context) const;
    /// Runs the template `name` with `context` (its top level and the templates it extends) and
    /// renders only the block `block`; a template without that block fails as an invalid
    /// operation.
    [[nodiscard]] Expected<std::string> render_block(std::string_view name, std::string_view block,
                                                     const Context& context) const;
    /// Renders `source` as a template called `name`, without caching it.
    [[nodiscard]] Expected<std::string> render_source(std::string_view name, std::string_view source,
                                                      const Context& context) const;

    struct Impl;
    const Impl& impl() const noexcept { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

/// The name and source text of a parsed template.
std::string_view template_name(const Template& template_);
std::string_view template_source(const Template& template_);

}  // namespace halvern::view::jinja::lang
