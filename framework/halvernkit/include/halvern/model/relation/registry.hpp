#pragma once

#include <halvern/error/error.hpp>
#include <halvern/routing/model.hpp>
#include <halvern/task/task.hpp>

#include <functional>
#include <memory>
#include <string_view>
#include <typeindex>
#include <vector>

// The relations registry: one item per relation a route may scope a bound model by, submitted
// before the program's main function runs and read when a route binds a model inside another.
namespace halvern::model::relation {

/// A child model's query (a `query::ModelQuery` of it), type-erased.
class ChildQuery {
public:
    template <class Query>
    static ChildQuery of(Query query) {
        return ChildQuery(std::make_shared<Query>(std::move(query)), typeid(Query));
    }
    /// The query when it is a `Query`, else nullptr.
    template <class Query>
    Query* get() const noexcept {
        return type_ == typeid(Query) ? static_cast<Query*>(query_.get()) : nullptr;
    }

private:
    ChildQuery(std::shared_ptr<void> query, std::type_index type) : query_(std::move(query)), type_(type) {}
    std::shared_ptr<void> query_;
    std::type_index type_;
};

/// The query of the child model inside the parent bound from `parent`, whose own parents are
/// `earlier`.
using ScopedQuery = std::function<task::Task<Result<ChildQuery>>(routing::model::RouteParameter parent,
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
/// The items submitted so far, in submission order: a snapshot that later submissions leave as it
/// is, so a route binding reads it without copying the items.
std::shared_ptr<const std::vector<RelationItem>> registered();

}  // namespace halvern::model::relation
