/*
 * Registers the globals, filters and functions available to views, and implements most of them.
 * Functions read per-render state back from the template state: the session and old input stored
 * under `halvern::` keys, and the `errors` and `form_errors` bags. For url, vite and head they
 * also read the current request context, and `guarded` turns exceptions from it into template
 * errors. Argument handling follows one pattern: read positional or keyword arguments, then call
 * finish with the number consumed, before any work is done. js_json writes a template value as a
 * JavaScript expression that parses its JSON from a template literal.
 */
#include <halvern/view/jinja/functions.hpp>

#include <halvern/config/config.hpp>
#include <halvern/context/context.hpp>
#include <halvern/head/render.hpp>
#include <halvern/html/escape.hpp>
#include <halvern/http/input.hpp>
#include <halvern/json/write.hpp>
#include <halvern/session/session.hpp>
#include <halvern/str/utf8.hpp>
#include <halvern/url.hpp>
#include <halvern/url/vendor_asset.hpp>
#include <halvern/view/jinja/attributes/attributes.hpp>
#include <halvern/view/jinja/dates.hpp>
#include <halvern/view/jinja/objects.hpp>
#include <halvern/view/jinja/routes/route.hpp>
#include <halvern/view/view.hpp>

namespace halvern::view::jinja {

namespace {

using lang::Args;
using lang::ErrorKind;
using lang::Expected;
using lang::State;
using lang::Value;

// A framework failure as the template error of the function that met it.
std::unexpected<lang::Error> failure(const error::Error& error) {
    // The framework error's text becomes an invalid_operation template error.
    return lang::fail(ErrorKind::invalid_operation, error.to_string());
}

// Runs `body` and turns a panic of the context (outside the application) into a template error.
template <class F>
Expected<Value> guarded(F&& body) {
    try {
        return body();
    } catch (const std::exception& panic) {
        return lang::fail(ErrorKind::invalid_operation, panic.what());
    }
}

Expected<Value> session_missing(std::string_view function) {
    return lang::fail(ErrorKind::invalid_operation,
                      fmt::format("`{}()` needs a session: use it in routes of the `web` group, which start one", function));
}

// The session of the running template, or none.
const TemplateSession* template_session(const State& state) {
    // Gives null unless the looked-up value is a TemplateSession.
    Value value = state.lookup("halvern::session");
    return value.downcast<TemplateSession>();
}

// String arguments are taken as they are, and other arguments are iterated with each item taken by
// its text. `vite("app.js", ["a.css", "b.css"])` gives three entries, and an argument that can't
// be iterated is an error.
Expected<Value> vite_function(State&, Args& args) {
    std::vector<std::string> entries;
    for (const Value& argument : args.positional()) {
        if (argument.is_string()) {
            entries.push_back(*argument.as_string());
            continue;
        }
        auto items = argument.iterate();
        if (!items) return std::unexpected(std::move(items.error()));
        for (const Value& item : *items) entries.push_back(item.to_string());
    }
    if (auto finished = args.finish(args.positional().size()); !finished) return std::unexpected(finished.error());
    return guarded([&] { return Value::safe_string(view::vite(entries).into_string()); });
}

Expected<Value> head_function(State& state, Args& args) {
    if (auto finished = args.finish(0); !finished) return std::unexpected(finished.error());
    // A defined `inertia_head` marks an Inertia root view.
    if (!state.lookup("inertia_head").is_undefined()) {
        return lang::fail(ErrorKind::invalid_operation,
                          "`head()` can't be used in an Inertia root view, because `{{ inertia_head }}` already renders the head");
    }
    return guarded([&]() -> Expected<Value> {
        auto html = head::render::html();
        if (!html) return failure(html.error());
        return Value::safe_string(std::move(*html).into_string());
    });
}

Expected<Value> url_function(State&, Args& args) {
    auto path = args.string(0, "path");
    if (!path) return std::unexpected(path.error());
    if (auto finished = args.finish(1); !finished) return std::unexpected(finished.error());
    return guarded([&] {
        // expect_current is given the helper's name. Its failure outside a request context is
        // caught by guarded.
        context::Context context = context::Context::expect_current("halvern::url::to()");
        return Value::string(url::join_absolute(context.root_url(), *path));
    });
}

Expected<Value> vendor_asset_function(State&, Args& args) {
    auto package = args.string(0, "package");
    if (!package) return std::unexpected(package.error());
    auto path = args.string(1, "path");
    if (!path) return std::unexpected(path.error());
    if (auto finished = args.finish(2); !finished) return std::unexpected(finished.error());
    return guarded([&] { return Value::string(url::vendor_asset(*package, *path)); });
}

Expected<Value> old_function(State& state, Args& args) {
    auto field = args.string(0, "field");
    if (!field) return std::unexpected(field.error());
    const Value* fallback = args.get(1, "default");
    if (auto finished = args.finish(2); !finished) return std::unexpected(finished.error());
    // The template's own old input is checked first, then the session's old input. `field` is a
    // path passed to json_get_path. The fallback, or none when no default is given, is used only
    // if neither source has the field.
    if (const auto* old = state.lookup("halvern::old_input").downcast<TemplateOldInput>()) {
        json::Value input(old->input());
        if (const json::Value* found = http::input::json_get_path(input, *field)) return Value::from_json(*found);
    }
    if (const TemplateSession* session = template_session(state); session != nullptr && session->session()) {
        if (auto found = session->session()->old_input<json::Value>(*field)) return Value::from_json(*found);
    }
    return fallback ? *fallback : Value::none();
}

Expected<Value> csrf_token_function(State& state, Args& args) {
    if (auto finished = args.finish(0); !finished) return std::unexpected(finished.error());
    const TemplateSession* session = template_session(state);
    if (session == nullptr || !session->session()) return session_missing("csrf_token");
    // A session with no token renders an empty string.
    return Value::string(session->session()->token().value_or(""));
}

Expected<Value> csrf_field_function(State& state, Args& args) {
    if (auto finished = args.finish(0); !finished) return std::unexpected(finished.error());
    const TemplateSession* session = template_session(state);
    if (session == nullptr || !session->session()) return session_missing("csrf_field");
    return Value::safe_string(view::csrf_field(session->session()->token().value_or("")).into_string());
}

Expected<Value> session_function(State& state, Args& args) {
    auto key = args.string(0, "key");
    if (!key) return std::unexpected(key.error());
    if (auto finished = args.finish(1); !finished) return std::unexpected(finished.error());
    const TemplateSession* session = template_session(state);
    if (session == nullptr || !session->session()) return session_missing("session");
    std::optional<json::Value> value = session->session()->get_value(*key);
    return value ? Value::from_json(*value) : Value::none();
}

}  // namespace

// Safe values pass through unchanged, so nothing is escaped twice. Objects with safe display
// become their markup, undefined is an error, none becomes an empty safe string, and anything else
// is escaped text.
Expected<Value> escape_filter(const Value& value) {
    if (value.is_safe()) return value;
    if (const lang::Object* object = value.as_object(); object != nullptr && object->display_is_safe()) {
        std::string out;
        object->display(out);
        return Value::safe_string(std::move(out));
    }
    if (value.is_undefined()) return lang::fail(ErrorKind::undefined, "");
    if (value.is_none()) return Value::safe_string("");
    return Value::safe_string(html::escape(value.to_string()));
}

Expected<Value> error(State& state, Args& args) {
    auto field = args.string(0, "field");
    if (!field) return std::unexpected(field.error());
    auto form = args.optional_string(1, "form");
    if (!form) return std::unexpected(form.error());
    if (auto finished = args.finish(2); !finished) return std::unexpected(finished.error());
    // With a form name, the bag for that form inside `form_errors` is used; otherwise `errors`.
    // Only the first message is returned, and a missing field, an empty list or an undefined first
    // entry gives none.
    Value bag = *form ? state.lookup("form_errors").get_item(Value::string(std::string(**form))) : state.lookup("errors");
    Value messages = bag.get_item(Value::string(std::string(*field)));
    const std::vector<Value>* list = messages.as_sequence();
    if (list == nullptr || list->empty() || list->front().is_undefined()) return Value::none();
    return list->front();
}

void register_entries(lang::Environment& environment, const engine::RenderRequest& request) {
    const halvern::config::Config& config = request.config;
    environment.add_global("app_name", Value::string(config.app.name));
    environment.add_global("app_url", Value::string(config.app.url));
    environment.add_global("mail_logo", config.mail.logo_url ? Value::string(*config.mail.logo_url) : Value::none());
    // `mail_text` is true only when rendering the text part of a mail.
    environment.add_global("mail_text", Value::boolean(request.mode == engine::RenderMode::mail_text));
    environment.add_filter("date", dates::date);
    environment.add_filter("for_humans",
                           [](State&, const Value& value, Args& args) { return dates::for_humans(value, args, false); });
    environment.add_filter("compact_for_humans",
                           [](State&, const Value& value, Args& args) { return dates::for_humans(value, args, true); });
    // Both `escape` and `e` share this filter, which takes no arguments.
    auto escape = [](State&, const Value& value, Args& args) -> Expected<Value> {
        if (auto finished = args.finish(0); !finished) return std::unexpected(finished.error());
        return escape_filter(value);
    };
    environment.add_filter("escape", escape);
    environment.add_filter("e", escape);
    environment.add_filter("js", [](State&, const Value& value, Args& args) -> Expected<Value> {
        if (auto finished = args.finish(0); !finished) return std::unexpected(finished.error());
        auto html = view::js_json(value);
        if (!html) return std::unexpected(html.error());
        return Value::safe_string(std::move(*html).into_string());
    });
    environment.add_function("vite", vite_function);
    environment.add_function("vite_react_refresh", [](State&, Args& args) -> Expected<Value> {
        if (auto finished = args.finish(0); !finished) return std::unexpected(finished.error());
        return guarded([] { return Value::safe_string(view::vite_react_refresh().into_string()); });
    });
    environment.add_function("csp_nonce", [](State&, Args& args) -> Expected<Value> {
        if (auto finished = args.finish(0); !finished) return std::unexpected(finished.error());
        return guarded([] { return Value::string(view::csp_nonce().value_or("")); });
    });
    environment.add_function("head", head_function);
    environment.add_function("url", url_function);
    environment.add_function("route", routes::route);
    environment.add_function("attributes", attributes::attributes);
    environment.add_function("vendor_asset", vendor_asset_function);
    environment.add_function("csrf_token", csrf_token_function);
    environment.add_function("csrf_field", csrf_field_function);
    environment.add_function("session", session_function);
    environment.add_function("error", error);
    environment.add_function("old", old_function);
}

}  // namespace halvern::view::jinja

namespace halvern::view {

jinja::lang::Expected<http::html::Html> js_json(const jinja::lang::Value& value) {
    auto json_value = value.to_json();
    if (!json_value) return std::unexpected(json_value.error());
    std::string text;
    json::write_to(text, *json_value);
    std::string out;
    // The extra 16 bytes cover the 14-character JSON.parse wrapper; escapes may still grow the
    // string beyond that.
    out.reserve(text.size() + 16);
    out += "JSON.parse(`";
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
            case '"': out += "\\u0022"; break;
            case '\'': out += "\\u0027"; break;
            case '`': out += "\\u0060"; break;
            case '$': out += "\\u0024"; break;
            case '<': out += "\\u003C"; break;
            case '>': out += "\\u003E"; break;
            case '&': out += "\\u0026"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (text.compare(i, 3, "\xE2\x80\xA8") == 0) {
                    out += "\\u2028";
                    i += 2;
                } else if (text.compare(i, 3, "\xE2\x80\xA9") == 0) {
                    out += "\\u2029";
                    i += 2;
                } else {
                    out += c;
                }
        }
    }
    out += "`)";
    return http::html::Html::from_string(std::move(out));
}

}  // namespace halvern::view
