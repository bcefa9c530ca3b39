#pragma once

#include <halvern/json/parse.hpp>
#include <halvern/view/jinja/lang/environment.hpp>

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace halvern::view::jinja::lang::testing_support {

/// Templates that the cases include, import and extend, by name.
inline const std::map<std::string, std::string, std::less<>>& library() {
    static const std::map<std::string, std::string, std::less<>> templates = {
        {"base.html", "<title>{% block title %}Base{% endblock %}</title>{% block body %}{% endblock %}"},
        {"mid.html", "{% extends 'base.html' %}{% block body %}mid[{% block inner %}i{% endblock %}]{% endblock %}"},
        {"macros.html",
         "{% macro hello(name) %}Hello {{ name }}!{% endmacro %}{% set version = 2 %}"
         "{% macro who() %}{{ name is defined }}{% endmacro %}"},
        {"item.html", "[{{ item }}{{ name }}]"},
        {"self.html", "{% include 'self.html' %}"},
        {"loop.html", "{% extends 'loop.html' %}"},
        {"broken.html", "ok\n{{ missing }}"},
    };
    return templates;
}

/// An environment that loads the library above, with the standard settings.
inline std::shared_ptr<Environment> library_environment() {
    auto environment = std::make_shared<Environment>();
    environment->set_loader([](std::string_view name) -> Expected<std::string> {
        auto found = library().find(name);
        if (found == library().end()) return fail(ErrorKind::template_not_found, "no template named `" + std::string(name) + "`");
        return found->second;
    });
    return environment;
}

/// A context of one layer holding the JSON object `data`.
inline Context context_of(std::string_view data) {
    Context context;
    context.push_layer(Value::from_json(*json::parse(data)));
    return context;
}

}  // namespace halvern::view::jinja::lang::testing_support
