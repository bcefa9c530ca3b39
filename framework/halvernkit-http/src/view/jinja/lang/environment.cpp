/*
 * Environment keeps its settings, globals, filter and test tables and a template cache behind a
 * heap Impl, and fills the tables with the built-ins when it is constructed. get_template first
 * looks in the cache under a shared lock; on a miss it loads the source through the loader, parses
 * it and stores it under an exclusive lock. render and render_block then hand the template to a
 * fresh Renderer, while render_source parses on every call. format_value decides how each printed
 * value is written and escaped, and State's readers forward to the renderer that runs the
 * template.
 */
#include <halvern/view/jinja/lang/environment.hpp>

#include "builtins.hpp"
#include "environment_impl.hpp"
#include "ops.hpp"
#include "parser.hpp"
#include "render.hpp"

#include <halvern/html/escape.hpp>

#include <mutex>

namespace halvern::view::jinja::lang {

namespace {

// Wraps a Function as an object value so that functions can be stored among the globals and called
// from templates; it displays as "<function name>".
class FunctionObject final : public Object {
public:
    FunctionObject(std::string name, Function function) : name_(std::move(name)), function_(std::move(function)) {}
    std::string_view type_name() const noexcept override { return "function"; }
    void display(std::string& out) const override {
        out += "<function ";
        out += name_;
        out += '>';
    }
    Expected<Value> call(State& state, Args& args) const override { return function_(state, args); }

private:
    std::string name_;
    Function function_;
};

}  // namespace

// The built-ins are registered before any user call, so a later add_filter, add_test or add_global
// under the same name replaces the built-in.
Environment::Environment() : impl_(std::make_unique<Impl>()) { detail::register_builtins(*this); }
Environment::~Environment() = default;
Environment::Environment(Environment&&) noexcept = default;
Environment& Environment::operator=(Environment&&) noexcept = default;

void Environment::set_debug(bool debug) { impl_->debug = debug; }
bool Environment::debug() const noexcept { return impl_->debug; }
void Environment::set_loader(Loader loader) { impl_->loader = std::move(loader); }
void Environment::set_auto_escape(AutoEscapeCallback callback) { impl_->auto_escape = std::move(callback); }
void Environment::set_formatter(Formatter formatter) { impl_->formatter = std::move(formatter); }

// Globals are searched linearly by exact string. A repeated name replaces the value in place and
// keeps its original position in the list that globals() returns.
void Environment::add_global(std::string name, Value value) {
    for (auto& [key, existing] : impl_->globals) {
        if (key == name) {
            existing = std::move(value);
            return;
        }
    }
    impl_->globals.emplace_back(std::move(name), std::move(value));
}

void Environment::add_function(std::string name, Function function) {
    // The function object takes its own copy of the name for display, and the original is then
    // moved into the globals.
    Value callable = Value::object(std::make_shared<FunctionObject>(name, std::move(function)));
    add_global(std::move(name), std::move(callable));
}

void Environment::add_filter(std::string name, Filter filter) { impl_->filters.insert_or_assign(std::move(name), std::move(filter)); }
void Environment::add_test(std::string name, Test test) { impl_->tests.insert_or_assign(std::move(name), std::move(test)); }

// A name with no global gives an undefined Value rather than an error.
Value Environment::global(std::string_view name) const {
    const Value* value = impl_->find_global(name);
    return value == nullptr ? Value() : *value;
}

const std::vector<std::pair<std::string, Value>>& Environment::globals() const noexcept { return impl_->globals; }

// The shared lock covers only the cache probe, so other threads can keep hitting the cache while
// this one loads and parses. A load or parse failure is returned without caching anything, so a
// later request tries again.
Expected<std::shared_ptr<const Template>> Environment::get_template(std::string_view name) const {
    {
        std::shared_lock lock(impl_->cache_lock);
        if (auto found = impl_->cache.find(name); found != impl_->cache.end()) return found->second;
    }
    // With no loader set, only templates that are already cached can be found.
    if (!impl_->loader) return fail(ErrorKind::template_not_found, fmt::format("template `{}` does not exist", name));
    Expected<std::string> source = impl_->loader(name);
    if (!source) return std::unexpected(std::move(source).error());
    Expected<std::shared_ptr<Template>> parsed = detail::parse(std::string(name), std::move(*source));
    if (!parsed) return std::unexpected(std::move(parsed).error());
    std::unique_lock lock(impl_->cache_lock);
    // A render that raced this one may have stored it first; either copy is the same template.
    auto [entry, inserted] = impl_->cache.try_emplace(std::string(name), std::move(*parsed));
    // try_emplace leaves an entry that is already present untouched, so every caller gets back the
    // one stored copy.
    return entry->second;
}

Expected<std::string> Environment::render(std::string_view name, const Context& context) const {
    Expected<std::shared_ptr<const Template>> tmpl = get_template(name);
    if (!tmpl) return std::unexpected(std::move(tmpl).error());
    detail::Renderer renderer(*this);
    // No block name: the whole template is rendered.
    return renderer.run(std::move(*tmpl), context, std::nullopt);
}

Expected<std::string> Environment::render_block(std::string_view name, std::string_view block, const Context& context) const {
    Expected<std::shared_ptr<const Template>> tmpl = get_template(name);
    if (!tmpl) return std::unexpected(std::move(tmpl).error());
    detail::Renderer renderer(*this);
    return renderer.run(std::move(*tmpl), context, block);
}

// The source is parsed on every call and never enters the cache, so repeated calls with the same
// name don't see each other's text.
Expected<std::string> Environment::render_source(std::string_view name, std::string_view source, const Context& context) const {
    Expected<std::shared_ptr<Template>> parsed = detail::parse(std::string(name), std::string(source));
    if (!parsed) return std::unexpected(std::move(parsed).error());
    detail::Renderer renderer(*this);
    return renderer.run(std::move(*parsed), context, std::nullopt);
}

std::string_view template_name(const Template& template_) { return template_.name; }
std::string_view template_source(const Template& template_) { return template_.source; }

// Undefined and invalid values are errors, and none prints nothing. Booleans print as "true" or
// "false". Strings are written raw when they are safe or escaping is off, and are HTML-escaped
// otherwise. For example, "a<b" under html escaping is written as "a&lt;b".
Expected<void> format_value(std::string& out, State& state, const Value& value) {
    switch (value.kind()) {
        case ValueKind::undefined: return fail(ErrorKind::undefined, "an undefined value can't be printed");
        case ValueKind::none: return {};
        case ValueKind::boolean: out += *value.as_bool() ? "true" : "false"; return {};
        case ValueKind::string:
            if (value.is_safe() || state.auto_escape() == AutoEscape::none) {
                out += *value.as_string();
            } else {
                html::escape_into(*value.as_string(), out);
            }
            return {};
        case ValueKind::invalid: return fail(ErrorKind::invalid_operation, *value.invalid_message());
        default: break;
    }
    // An object that declares its display safe writes itself unescaped, whatever the escaping
    // mode.
    if (const Object* object = value.as_object(); object != nullptr && object->display_is_safe()) {
        object->display(out);
        return {};
    }
    // Numbers are appended as they are, even under escaping. Every other kind is escaped under any
    // mode except none, after being turned into text.
    if (value.kind() == ValueKind::number || state.auto_escape() == AutoEscape::none) {
        value.append_to(out);
        return {};
    }
    html::escape_into(value.to_string(), out);
    return {};
}

// State's readers, here beside the renderer they read.
const Environment& State::environment() const noexcept { return renderer_->environment(); }
std::string_view State::template_name() const noexcept { return renderer_->template_name(); }
AutoEscape State::auto_escape() const noexcept { return renderer_->auto_escape(); }
Value State::lookup(std::string_view name) const { return renderer_->lookup(name); }

}  // namespace halvern::view::jinja::lang
