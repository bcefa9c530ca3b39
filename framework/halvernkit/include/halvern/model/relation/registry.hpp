#pragma once

#include <halvern/error/error.hpp>
#include <halvern/routing/model.hpp>
#include <halvern/task/task.hpp>

#include <any>
#include <functional>
#include <string_view>
#include <typeindex>
#include <vector>

// The relations registry: one item per relation a route may scope a bound model by, submitted
// before the program's main function runs and read when a route binds a model inside another.
namespace halvern::model::relation {

/// The query of the child model (a `query::ModelQuery` of it, type-erased) inside the parent
/// bound from `parent`, whose own parents are `earlier`.
using ScopedQuery = std::function<task::Task<Result<std::any>>(routing::model::RouteParameter parent,
                                                               std::vector<routing::model::RouteParameter> earlier)>;

struct RelationItem {
    /// The route parameter of the model the relation points to (its morph name: "user").
    std::string_view parent_param;
    /// The relation field's name ("author").
    std::string_view name;
    std::string_view label;
    /// The declaring model and the related model.
    std::type_index child_type = typeid(void);
    std::type_index parent_type = typeid(void);
    /// The declaring model's route parameter (its morph name).
    std::string_view declaring_param;
    ScopedQuery scoped_query;
    /// Declared on the child's model, as a belongs-to is.
    bool child_side = false;
    /// Breaks ties between candidates.
    bool second_flag = false;
};

/// Adds an item; safe from any thread.
void submit(RelationItem item);
/// The items submitted so far, in submission order.
std::vector<RelationItem> registered();

}  // namespace halvern::model::relation
