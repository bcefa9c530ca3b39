/*
 * Holds the out-of-line members of the namespace, module and macro objects a render creates. A
 * namespace is adopted by the renderer that owns the State before it is wrapped as a value.
 * Calling a macro object routes back to that renderer's call_macro.
 */
#include "render_objects.hpp"

#include "names.hpp"

#include <fmt/format.h>

namespace halvern::view::jinja::lang::detail {

Value NamespaceObject::get_attr(std::string_view name) const {
    const Value* value = values_.find(name);
    return value == nullptr ? Value() : *value;
}

void NamespaceObject::display(std::string& out) const {
    out += "<Namespace ";
    out += Value::map(values_).to_string();
    out += '>';
}

Value make_namespace(State& state, Map values) {
    auto made = std::make_shared<NamespaceObject>(std::move(values));
    Renderer::of(state).adopt(made);
    return Value::object(std::move(made));
}

const Value* ModuleState::find(std::string_view name) const noexcept {
    for (const auto& [key, value] : vars) {
        if (same_name(key, name)) return &value;
    }
    return nullptr;
}

// Reassigning a name replaces its value in place, so the variables keep the order of their first
// assignment; both find and set scan the list.
void ModuleState::set(std::string_view name, Value value) {
    for (auto& [key, existing] : vars) {
        if (key == name) {
            existing = std::move(value);
            return;
        }
    }
    vars.emplace_back(std::string(name), std::move(value));
}

void MacroObject::display(std::string& out) const { fmt::format_to(std::back_inserter(out), "<macro {}>", stmt->name()); }

Expected<Value> MacroObject::call(State& state, Args& args) const { return Renderer::of(state).call_macro(*this, args); }

}  // namespace halvern::view::jinja::lang::detail
