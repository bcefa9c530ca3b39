#pragma once

#include <halvern/context/once.hpp>
#include <halvern/error/error.hpp>
#include <halvern/http/request.hpp>
#include <halvern/once_for.hpp>
#include <halvern/task/task.hpp>
#include <halvern/type_name.hpp>

#include <concepts>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Route-model binding, its routing half: which route parameter names the model, which earlier
// parameters scope it, one lookup per request and key, and 404 for a model that isn't there. The
// lookup itself is the model type's `resolve_route_binding`.
namespace halvern::routing::model {

/// One captured parameter as the binding sees it: its name, its value and the model field the
/// pattern names for it (`{post:slug}`).
struct RouteParameter {
    std::string name;
    std::string value;
    std::optional<std::string> field;
    friend bool operator==(const RouteParameter&, const RouteParameter&) = default;
};

/// The bound parameter and its parents, in route order: what a bound model is kept under.
struct BindingKey {
    RouteParameter parameter;
    std::vector<RouteParameter> parents;
    friend bool operator==(const BindingKey&, const BindingKey&) = default;
};

void hash_append(context::once::KeyHasher& hasher, const RouteParameter& parameter) noexcept;
void hash_append(context::once::KeyHasher& hasher, const BindingKey& key) noexcept;

/// The lookup of a model type declared in a package below this one, which can't name route
/// parameters: a specialisation with `static task::Task<Result<std::optional<M>>>
/// resolve_route_binding(RouteParameter, std::vector<RouteParameter>)`.
template <class M>
struct Binding;

/// A model type that can be bound from a route: it looks itself up by a parameter and its
/// parents, answering the model, nothing, or an error.
template <class M>
concept Bindable =
    std::copy_constructible<M> &&
    (requires(RouteParameter parameter, std::vector<RouteParameter> parents) {
        { M::resolve_route_binding(parameter, parents) } -> std::same_as<task::Task<Result<std::optional<M>>>>;
    } || requires(RouteParameter parameter, std::vector<RouteParameter> parents) {
        { Binding<M>::resolve_route_binding(parameter, parents) } -> std::same_as<task::Task<Result<std::optional<M>>>>;
    });

/// The parameter called `name` of the request's route and its parents, for a model whose type
/// name is `model`; the 500s of a request no route matched and of a route without the parameter.
[[nodiscard]] Result<BindingKey> binding_key(const http::request::Request& request, std::string_view name,
                                             std::string_view model, std::source_location location);

namespace detail {
template <Bindable M>
struct Lookup {
    task::Task<Result<std::optional<M>>> operator()(BindingKey key) const {
        if constexpr (requires { M::resolve_route_binding(std::move(key.parameter), std::move(key.parents)); }) {
            return M::resolve_route_binding(std::move(key.parameter), std::move(key.parents));
        } else {
            return Binding<M>::resolve_route_binding(std::move(key.parameter), std::move(key.parents));
        }
    }
};
}  // namespace detail

/// The model under `key`: looked up once per request and key (later callers share the first
/// one's result, error included); nothing found is a 404 without a message of its own. Must run
/// inside the request's context.
template <Bindable M>
task::Task<Result<M>> load(BindingKey key) {
    Result<std::optional<M>> found = co_await halvern::once_for(std::move(key), detail::Lookup<M>{});
    if (!found) co_return std::unexpected(std::move(found).error());
    if (!*found) co_return std::unexpected(error::Error::from_status(404).without_location());
    co_return std::move(**found);
}

/// The model bound from the route parameter called `name` (a model's extractor passes its route
/// key, "post" for `Post`).
template <Bindable M>
task::Task<Result<M>> bind(const http::request::Request& request, std::string name,
                           std::source_location location = std::source_location::current()) {
    auto key = binding_key(request, name, halvern::type_name<M>(), location);
    if (!key) co_return std::unexpected(std::move(key).error());
    co_return co_await load<M>(std::move(*key));
}

}  // namespace halvern::routing::model
