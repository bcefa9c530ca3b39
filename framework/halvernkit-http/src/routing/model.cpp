/*
 * Builds the key for a route-model lookup: the bound parameter and, for a scoped binding, the
 * earlier parameters it is looked up within. hash_append feeds each part of such a key to
 * context::once::KeyHasher in a fixed order.
 */
#include <halvern/routing/model.hpp>

#include <halvern/routing/table.hpp>

#include <fmt/format.h>

namespace halvern::routing::model {

// The has-field flag is hashed before the field, so a missing field and an empty one hash
// differently.
void hash_append(context::once::KeyHasher& hasher, const RouteParameter& parameter) noexcept {
    context::once::hash_append(hasher, std::string_view(parameter.name));
    context::once::hash_append(hasher, std::string_view(parameter.value));
    context::once::hash_append(hasher, parameter.field.has_value());
    if (parameter.field) context::once::hash_append(hasher, std::string_view(*parameter.field));
}

void hash_append(context::once::KeyHasher& hasher, const BindingKey& key) noexcept {
    hash_append(hasher, key.parameter);
    // The parent count goes in before the parents, so the hashed stream splits into parameter and
    // parents in only one way.
    context::once::hash_append(hasher, static_cast<std::uint64_t>(key.parents.size()));
    for (const auto& parent : key.parents) hash_append(hasher, parent);
}

// Fails with 500 when no route has matched, or when the route has no parameter called name.
Result<BindingKey> binding_key(const http::request::Request& request, std::string_view name, std::string_view model,
                               std::source_location location) {
    const auto* route = request.extensions().get<table::CurrentRoute>();
    if (!route) {
        return std::unexpected(
            error::Error::with_status(500, fmt::format("can't find a `{}`: no route has matched", model), location));
    }
    std::vector<RouteParameter> parameters;
    for (const auto& [parameter, value] : route->parameters()) {
        auto field = route->field_of(parameter);
        parameters.push_back({parameter, value, field ? std::optional<std::string>(*field) : std::nullopt});
    }
    auto bound = std::find_if(parameters.begin(), parameters.end(), [&](const auto& p) { return p.name == name; });
    if (bound == parameters.end()) {
        return std::unexpected(error::Error::with_status(
            500,
            fmt::format("can't find a `{}`: the route has no `{}` parameter; to find it by another parameter, call "
                        "`request.model(\"...\")`",
                        model, name),
            location));
    }
    BindingKey key{*bound, {}};
    // The parameters before the bound one, in route order.
    std::vector<RouteParameter> earlier(parameters.begin(), bound);
    if (route->is_scoped(key.parameter.name)) {
        // The parents run from the last earlier parameter that isn't scoped itself.
        std::size_t start = 0;
        // Take earlier [team, user, post], where user isn't scoped and post is: the parents become
        // [user, post]. If every earlier parameter is scoped, start stays 0 and all of them become
        // parents.
        for (std::size_t i = earlier.size(); i-- > 0;) {
            if (!route->is_scoped(earlier[i].name)) {
                start = i;
                break;
            }
        }
        key.parents.assign(earlier.begin() + static_cast<std::ptrdiff_t>(start), earlier.end());
    }
    return key;
}

}  // namespace halvern::routing::model
