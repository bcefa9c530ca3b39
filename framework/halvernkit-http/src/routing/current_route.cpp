/*
 * Read-only views of the matched route that CurrentRoute points to: its path, target, group and
 * parameter field bindings, and whether a parameter's model is looked up within its parents.
 */
#include <halvern/routing/current_route.hpp>

#include <halvern/routing/table.hpp>

namespace halvern::routing::table {

const std::string& CurrentRoute::path() const noexcept { return route_->path; }

const std::string& CurrentRoute::target() const noexcept { return route_->target; }

Group CurrentRoute::group() const noexcept { return route_->group; }

std::optional<std::string_view> CurrentRoute::field_of(std::string_view name) const noexcept {
    for (const auto& [parameter, field] : route_->field_bindings) {
        if (parameter == name) return field;
    }
    return std::nullopt;
}

// An explicit on or off applies to every parameter. When unset, only a parameter that names a
// field, as in {post:slug}, is scoped.
bool CurrentRoute::is_scoped(std::string_view name) const noexcept {
    switch (route_->scoped_bindings) {
        case ScopedBindings::on: return true;
        case ScopedBindings::off: return false;
        case ScopedBindings::unset: break;
    }
    return field_of(name).has_value();
}

}  // namespace halvern::routing::table
