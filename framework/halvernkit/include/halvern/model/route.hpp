#pragma once

#include <halvern/db/builder/expr.hpp>
#include <halvern/error/error.hpp>
#include <halvern/http/request.hpp>
#include <halvern/model/model.hpp>
#include <halvern/model/query.hpp>
#include <halvern/model/relation/aggregates.hpp>
#include <halvern/model/relation/declare.hpp>
#include <halvern/model/relation/registry.hpp>
#include <halvern/model/relation/relation.hpp>
#include <halvern/panic.hpp>
#include <halvern/routing/handler.hpp>
#include <halvern/routing/model.hpp>
#include <halvern/routing/params.hpp>
#include <halvern/task/task.hpp>
#include <halvern/type_name.hpp>

#include <fmt/format.h>

#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <tuple>
#include <typeindex>
#include <utility>
#include <vector>

// Route-model binding, the model side: a handler argument of a model type is looked up by the
// route parameter named after the model ("post"), by its key or by the field the pattern names
// (`{post:title}`), and inside the model bound before it when a registered relation tells how
// the two belong together.
namespace halvern::model::route {

using routing::model::RouteParameter;
namespace expr = db::builder::expr;

/// The model M bound from its route parameter, or nothing, or an error (see `bind_model`).
template <Model M>
task::Task<Result<std::optional<M>>> resolve(RouteParameter parameter, std::vector<RouteParameter> parents);

}  // namespace halvern::model::route

// Models can't name the routing layer's types themselves, so the routing layer learns how to bind
// and extract them here.
template <::halvern::model::Model M>
struct halvern::routing::model::Binding<M> {
    static task::Task<Result<std::optional<M>>> resolve_route_binding(RouteParameter parameter,
                                                                       std::vector<RouteParameter> parents) {
        return ::halvern::model::route::resolve<M>(std::move(parameter), std::move(parents));
    }
};

template <::halvern::model::Model M>
struct halvern::routing::handler::HeadExtraction<M> {
    static task::Task<Result<M>> from_head(const Request& request) {
        return routing::model::bind<M>(request, std::string(M::info().morph_name));
    }
};

namespace halvern::model::route {

namespace detail {
error::Error unroutable_field(std::string_view model, std::string_view field, std::string_view type,
                              std::source_location location);
error::Error unknown_field(std::string_view model, std::string_view field, std::source_location location);
std::string misfit(std::string_view parameter, std::string_view field, std::string_view type, std::string_view message);
[[noreturn]] void not_a_child_query(std::source_location location);
}  // namespace detail

/// The condition that `column` equals the route value decoded into the column's type: a value
/// that doesn't decode answers 404, a shape the route can't supply a 500 naming the parameter,
/// the field and its type.
template <class M, class T>
Result<expr::Condition> find_by_field(const Column<M, T>& column, const RouteParameter& parameter,
                                      std::source_location location = std::source_location::current()) {
    auto value = routing::params::parse<T>(
        {{parameter.name, parameter.value}},
        [&](const routing::params::ParamsError& failure) {
            return detail::misfit(parameter.name, column.name, halvern::type_name<T>(), failure.message);
        },
        location);
    if (!value) return std::unexpected(std::move(value).error());
    return column.eq(std::move(*value));
}

/// The lookup condition of M for the parameter: by the route key without a field, else by the
/// named column when its type decodes from a route value; 500s for a column that can't and for a
/// name that is no column.
template <Model M>
Result<expr::Condition> lookup_condition(const RouteParameter& parameter,
                                         std::source_location location = std::source_location::current()) {
    std::string_view field = parameter.field ? std::string_view(*parameter.field) : M::info().route_key;
    std::optional<Result<expr::Condition>> found;
    std::apply(
        [&](const auto&... columns) {
            auto try_column = [&](const auto& column) {
                using T = typename std::remove_cvref_t<decltype(column)>::Field;
                if (found || column.name != field) return;
                if constexpr (routing::params::Decodable<T>) {
                    found = find_by_field(column, parameter, location);
                } else {
                    found = std::unexpected(
                        detail::unroutable_field(M::info().name, column.name, halvern::type_name<T>(), location));
                }
            };
            (try_column(columns), ...);
        },
        M::columns::all());
    if (!found) return std::unexpected(detail::unknown_field(M::info().name, field, location));
    return std::move(*found);
}

/// The registered relation that scopes the child model `child` bound from `child_param` inside
/// the parent bound from `parent_param`: a parent-side relation named as the child parameter's
/// plural, else a child-side one named as the parent parameter, else the only one (or the only
/// one with the tie flag clear) of the parent side, then of the child side. None without
/// candidates; a 500 when candidates leave no winner.
Result<std::optional<relation::RelationItem>> find_scope(std::type_index child, std::string_view child_param,
                                                         std::string_view parent_param,
                                                         std::source_location location = std::source_location::current());

/// The model matching `condition` (the query inside its parent's, when the last of `parents`
/// has a registered relation to it), or nothing; an error of the condition is returned at once.
template <Model M>
task::Task<Result<std::optional<M>>> bind_model(Result<expr::Condition> condition, RouteParameter parameter,
                                                std::vector<RouteParameter> parents,
                                                std::source_location location = std::source_location::current()) {
    if (!condition) co_return std::unexpected(std::move(condition).error());
    std::optional<query::ModelQuery<M>> scoped;
    if (!parents.empty()) {
        RouteParameter parent = parents.back();
        parents.pop_back();
        auto scope = find_scope(typeid(M), parameter.name, parent.name, location);
        if (!scope) co_return std::unexpected(std::move(scope).error());
        if (*scope) {
            auto child = co_await (*scope)->scoped_query(std::move(parent), std::move(parents));
            if (!child) co_return std::unexpected(std::move(child).error());
            auto* query = child->template get<query::ModelQuery<M>>();
            if (query == nullptr) detail::not_a_child_query(location);
            scoped.emplace(std::move(*query));
        }
    }
    if (!scoped) scoped.emplace(M::query());
    auto query = std::move(*scoped).filter(std::move(*condition));
    co_return co_await std::move(query).first(location);
}

template <Model M>
task::Task<Result<std::optional<M>>> resolve(RouteParameter parameter, std::vector<RouteParameter> parents) {
    auto location = std::source_location::current();
    auto condition = lookup_condition<M>(parameter, location);
    return bind_model<M>(std::move(condition), std::move(parameter), std::move(parents), location);
}

/// The child query of a child-side (belongs-to) relation: the children whose foreign key holds
/// the key of the parent bound from `parent`, restricted to parents the relation's constraint
/// admits.
template <class Rel>
task::Task<Result<relation::ChildQuery>> scoped_child_query(const Rel* relation, RouteParameter parent,
                                                std::vector<RouteParameter> earlier) {
    using Child = typename Rel::Parent;
    using Owner = typename Rel::Related;
    routing::model::BindingKey key{std::move(parent), std::move(earlier)};
    auto bound = co_await routing::model::load<Owner>(std::move(key));
    if (!bound) co_return std::unexpected(std::move(bound).error());
    auto owner_key = Owner::info().key.get(*bound);
    auto child =
        Child::query().filter(relation->parent_key_column().eq(expr::Expr(db::neutral::value::Value(owner_key))));
    if (relation->constraint()) {
        child = std::move(child).filter(
            relation::exists_condition(*relation, Owner::query().filter(where_key<Owner>(owner_key))));
    }
    co_return relation::ChildQuery::of(std::move(child));
}

/// The child query of a parent-side relation: the relation's query for the bound parent.
template <class Rel>
task::Task<Result<relation::ChildQuery>> scoped_parent_query(const Rel* relation, RouteParameter parent,
                                                 std::vector<RouteParameter> earlier) {
    using Owner = typename Rel::Parent;
    routing::model::BindingKey key{std::move(parent), std::move(earlier)};
    auto bound = co_await routing::model::load<Owner>(std::move(key));
    if (!bound) co_return std::unexpected(std::move(bound).error());
    co_return relation::ChildQuery::of(relation->query_for(*bound));
}

/// Registers `relation` (a static descriptor) as a scope of route bindings. Returns true, so
/// that a namespace-scope constant can submit it before main runs.
template <class Rel>
bool submit_scope(const Rel& relation, bool second_flag = false) {
    std::string_view label = relation.label();
    auto colons = label.rfind("::");
    std::string_view name = colons == std::string_view::npos ? label : label.substr(colons + 2);
    using P = typename Rel::Parent;
    using R = typename Rel::Related;
    constexpr bool child_side = relation::is_belongs_to<typename Rel::Slot>;
    relation::RelationItem item{
        .parent_param = R::info().morph_name,
        .name = name,
        .label = label,
        .child_type = typeid(P),
        .parent_type = typeid(R),
        .declaring_param = P::info().morph_name,
        .scoped_query = {},
        .child_side = child_side,
        .second_flag = second_flag,
    };
    if constexpr (child_side) {
        item.scoped_query = [relation = &relation](RouteParameter parent, std::vector<RouteParameter> earlier) {
            return scoped_child_query(relation, std::move(parent), std::move(earlier));
        };
    } else {
        item.scoped_query = [relation = &relation](RouteParameter parent, std::vector<RouteParameter> earlier) {
            return scoped_parent_query(relation, std::move(parent), std::move(earlier));
        };
    }
    relation::submit(std::move(item));
    return true;
}

}  // namespace halvern::model::route

// A user type's handler argument is bound by its own extractor, which every unit binding models
// must see.
#include <halvern/auth/user_argument.hpp>
