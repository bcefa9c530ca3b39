/*
 * Renders views with the Jinja-style engine. JinjaEngine::render gets a cached Built, which holds
 * the shared data as a template value and a configured Environment, keyed by finder, extension and
 * render mode. It then builds a layered Context from the request and renders either the whole
 * template or one block. Any template failure goes through template_error, which builds a
 * TemplateError with a clearer message and the path and text of the failing file. The loader
 * resolves includes through the same finder with the render's extension and holds it weakly, so a
 * cached environment doesn't keep a finder alive.
 */
#include <halvern/view/jinja/engine.hpp>

#include <halvern/config/config.hpp>
#include <halvern/html/escape.hpp>
#include <halvern/view/jinja/functions.hpp>
#include <halvern/view/jinja/objects.hpp>

#include <algorithm>
#include <mutex>

namespace halvern::view::jinja {

namespace {

// Compares owners, not stored pointers: neither is owner_before the other. This still works once
// the weak_ptr has expired.
bool same_finder(const std::weak_ptr<const finder::Finder>& a, const std::shared_ptr<const finder::Finder>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

lang::Loader make_loader(std::weak_ptr<const finder::Finder> weak, std::string extension) {
    // Includes are looked up with only this environment's extension.
    return [weak = std::move(weak), extension = std::move(extension)](std::string_view name) -> lang::Expected<std::string> {
        std::shared_ptr<const finder::Finder> finder = weak.lock();
        // Once the finder is destroyed, lookups fail with this message.
        if (!finder) return lang::fail(lang::ErrorKind::invalid_operation, "the application's views are gone");
        auto file = finder->search(name, {extension});
        // The template_not_found kind marks a missing include as such, and the text lists the
        // paths that were tried.
        if (!file) return lang::fail(lang::ErrorKind::template_not_found, file.error().text());
        auto source = finder::read_source(*file);
        if (!source) {
            return std::unexpected(lang::Error(lang::ErrorKind::invalid_operation,
                                               fmt::format("the view `{}` can't be read from {}", name, file->path.string()))
                                       .with_cause(std::move(source.error())));
        }
        return std::string(source->view());
    };
}

// The formatter for output expressions. None writes nothing. Objects whose display is safe write
// themselves. Booleans write true or false. Unsafe strings are HTML-escaped when auto-escape is
// html. Anything else goes to the library's default formatting.
lang::Expected<void> write_value(std::string& out, lang::State& state, const lang::Value& value) {
    if (value.is_none()) return {};
    if (const lang::Object* object = value.as_object(); object != nullptr && object->display_is_safe()) {
        object->display(out);
        return {};
    }
    if (auto flag = value.as_bool()) {
        out += *flag ? "true" : "false";
        return {};
    }
    if (state.auto_escape() == lang::AutoEscape::html && value.is_string() && !value.is_safe()) {
        html::escape_into(*value.as_string(), out);
        return {};
    }
    return lang::format_value(out, state, value);
}

// The bags under `name` as the first of the view data, the request data and the shared data has
// them: an object becomes `Wrap`, another value leaves the name to the layer that has it.
template <class Wrap>
void add_bags(lang::Map& layer, std::string_view name, const engine::RenderRequest& request) {
    const json::Value* found = request.data.find(name);
    if (found == nullptr) found = request.request_data.find(name);
    if (found == nullptr) found = request.shared.find(name);
    // When no layer has the name, an empty bag is installed, so templates can read `errors`
    // without checking that it exists.
    if (found == nullptr) {
        layer.insert_or_assign(name, lang::Value::object(std::make_shared<Wrap>(json::Object{})));
    } else if (const json::Object* object = found->if_object()) {
        layer.insert_or_assign(name, lang::Value::object(std::make_shared<Wrap>(*object)));
    }
}

}  // namespace

lang::Environment build_environment(const engine::RenderRequest& request) {
    lang::Environment environment;
    environment.set_debug(request.debug());
    environment.set_loader(make_loader(request.finder, request.file.extension));
    bool raw = request.mode == engine::RenderMode::raw;
    // The callback ignores the template name, so raw mode turns escaping off for every template,
    // includes too.
    environment.set_auto_escape([raw](std::string_view) { return raw ? lang::AutoEscape::none : lang::AutoEscape::html; });
    environment.set_formatter(write_value);
    register_entries(environment, request);
    // Hooks run after the built-in entries are registered.
    for (const engine::EnvironmentHook& hook : request.hooks) hook(environment);
    return environment;
}

lang::Context template_context(const engine::RenderRequest& request, const lang::Value& shared) {
    lang::Context context;
    // The session and old input are stored under `halvern::` keys, which functions such as
    // csrf_token and old read back through state.lookup.
    if (request.session) {
        context.set("halvern::session", lang::Value::object(std::make_shared<TemplateSession>(request.session)));
    }
    if (request.old_input) {
        context.set("halvern::old_input", lang::Value::object(std::make_shared<TemplateOldInput>(*request.old_input)));
    }
    // Layers are pushed in this order: shared data, request data, view data, the error bags, then
    // the HTML entries.
    context.push_layer(shared);
    context.push_layer(lang::Value::from_json(json::Value(request.request_data)));
    context.push_layer(lang::Value::from_json(json::Value(request.data)));
    lang::Map bags;
    add_bags<ErrorBag>(bags, "errors", request);
    add_bags<FormErrors>(bags, "form_errors", request);
    context.push_layer(lang::Value::map(std::move(bags)));
    lang::Map html;
    // HTML entries become safe strings, so write_value writes them unescaped.
    for (const auto& [name, value] : request.html) html.insert_or_assign(name, lang::Value::safe_string(value.as_str()));
    context.push_layer(lang::Value::map(std::move(html)));
    return context;
}

engine::TemplateError template_error(const lang::Environment& environment, const engine::RenderRequest& request,
                                     const lang::Error& error) {
    std::vector<std::string> hidden;
    // When a call fails as not callable, each global of plain_object kind that is also named in
    // any of the view data is collected. The list is sorted so the message is stable. For example,
    // data with a `url` key gives "`url` is view data here, which hides the `url()` helper".
    if (error.kind() == lang::ErrorKind::invalid_operation && error.detail().ends_with("is not callable")) {
        for (const auto& [name, value] : environment.globals()) {
            if (value.kind() != lang::ValueKind::plain_object) continue;
            bool named = request.shared.contains(name) || request.request_data.contains(name) || request.data.contains(name) ||
                         std::any_of(request.html.begin(), request.html.end(), [&](const auto& entry) { return entry.first == name; });
            if (named) hidden.push_back(name);
        }
        std::sort(hidden.begin(), hidden.end());
    }
    std::string message;
    if (hidden.size() == 1) {
        message = fmt::format("`{0}` is view data here, which hides the `{0}()` helper: rename the data", hidden[0]);
    } else if (hidden.size() > 1) {
        std::string names;
        for (const std::string& name : hidden) names += (names.empty() ? "" : ", ") + fmt::format("`{}`", name);
        message = fmt::format("{} are view data here, which hide the helpers with those names: rename the data", names);
    } else if (!error.detail().empty()) {
        message = fmt::format("{}: {}", lang::kind_name(error.kind()), error.detail());
    } else {
        message = std::string(lang::kind_name(error.kind()));
    }

    std::filesystem::path path = request.file.path;
    std::optional<std::string> contents;
    const std::string& named = error.template_name();
    std::optional<finder::ViewFile> other;
    // If the error came from another template, such as an include or a parent, that file is loaded
    // so the reported path and text point at it. Otherwise, or if it can't be loaded, the
    // request's own file is used.
    if (!named.empty() && named != request.name) other = engine::load_template(request, named);
    if (other) {
        path = other->path;
        // A read failure leaves the contents empty rather than replacing the template error.
        if (auto text = finder::read_source(*other)) contents = std::string(text->view());
    } else if (auto text = request.contents()) {
        contents = std::string(text->view());
    }
    engine::TemplateError converted(std::move(message), std::move(path));
    if (error.line()) std::move(converted).with_line(*error.line());
    if (contents) std::move(converted).with_contents(std::move(*contents));
    if (const error::Error* source = error.source()) std::move(converted).with_source(*source);
    return converted;
}

std::shared_ptr<const JinjaEngine::Built> JinjaEngine::environment(const engine::RenderRequest& request) const {
    auto build = [&] {
        auto built = std::make_shared<Built>(Built{lang::Value::from_json(json::Value(request.shared)), build_environment(request)});
        return std::shared_ptr<const Built>(std::move(built));
    };
    // In debug mode every render builds a fresh environment and nothing is cached.
    if (request.debug()) return build();
    auto matches = [&](const Entry& entry) {
        return !entry.finder.expired() && same_finder(entry.finder, request.finder) && entry.extension == request.file.extension &&
               entry.mode == request.mode;
    };
    {
        // A shared lock covers the common case of a hit.
        std::shared_lock read(lock_);
        auto found = std::find_if(environments_.begin(), environments_.end(), matches);
        if (found != environments_.end()) return found->built;
    }
    std::vector<Entry> removed;
    std::shared_ptr<const Built> built;
    {
        std::unique_lock write(lock_);
        // The search is repeated under the exclusive lock because another thread may have inserted
        // an entry between the two locks.
        auto found = std::find_if(environments_.begin(), environments_.end(), matches);
        if (found != environments_.end()) return found->built;
        // Entries whose finder has expired are moved into `removed`. That vector is declared
        // outside this scope, so their environments are destroyed only after the lock is released.
        auto dead = std::stable_partition(environments_.begin(), environments_.end(),
                                          [](const Entry& entry) { return !entry.finder.expired(); });
        std::move(dead, environments_.end(), std::back_inserter(removed));
        environments_.erase(dead, environments_.end());
        // Building under the write lock makes concurrent misses wait instead of building the same
        // environment twice.
        built = build();
        environments_.push_back(Entry{request.finder, request.file.extension, request.mode, built});
    }
    return built;
}

std::size_t JinjaEngine::cached_environments() const {
    std::shared_lock read(lock_);
    return environments_.size();
}

Result<http::html::Html> JinjaEngine::render(const engine::RenderRequest& request) const {
    std::shared_ptr<const Built> built = environment(request);
    lang::Context context = template_context(request, built->shared);
    auto failed = [&](const lang::Error& error) {
        return std::unexpected(error::Error::make(template_error(built->environment, request, error)));
    };
    // Loading first reports load and parse errors before any rendering. With a block set, only
    // that named block is rendered.
    auto loaded = built->environment.get_template(request.name);
    if (!loaded) return failed(loaded.error());
    auto output = request.block ? built->environment.render_block(request.name, *request.block, context)
                                : built->environment.render(request.name, context);
    if (!output) return failed(output.error());
    return http::html::Html::from_string(std::move(*output));
}

}  // namespace halvern::view::jinja
