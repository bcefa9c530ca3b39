#pragma once

#include <halvern/db/builder.hpp>
#include <halvern/db/builder/execute.hpp>
#include <halvern/db/neutral/row.hpp>
#include <halvern/error/error.hpp>
#include <halvern/model/aggregate.hpp>
#include <halvern/model/query.hpp>
#include <halvern/model/relation/clauses.hpp>
#include <halvern/model/relation/load.hpp>
#include <halvern/model/relation/relation.hpp>
#include <halvern/task/task.hpp>

#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// What a relation answers about its related rows besides the rows themselves: how many there
// are, whether any exists, and a column aggregate; as a subquery correlated with an outer query
// of the parents, or loaded for a whole list of parents with one grouped statement per thousand
// keys and stored on each parent's slot.
namespace halvern::model::relation {

/// The number of related rows of the outer query's parent row, as a scalar subquery.
template <class Rel>
expr::Expr count_subquery(const Rel& relation, query::ModelQuery<typename Rel::Related> related) {
    Builder query = clauses::correlate(relation.body(std::move(related).builder().cast()), Rel::Parent::info().table,
                                       relation.related_key_column(), relation.parent_key_column());
    query.query().columns = {expr::Selection(expr::count(expr::col("*")))};
    return expr::Expr::Subquery{expr::SharedSelect(std::move(query.query()))};
}

/// Whether the outer query's parent row has a related row.
template <class Rel>
expr::Condition exists_condition(const Rel& relation, query::ModelQuery<typename Rel::Related> related) {
    Builder query = clauses::correlate(relation.body(std::move(related).builder().cast()), Rel::Parent::info().table,
                                       relation.related_key_column(), relation.parent_key_column());
    return expr::Condition::Exists{expr::SharedSelect(std::move(query.query()))};
}

/// Loads the aggregate `aggregate` of `relation` for `parents` (only those whose slot lacks it
/// when `missing_only`): one grouped statement per chunk of distinct keys, and each parent's
/// result row (none for a parent without related rows, or without a key) stored on its slot.
template <class Rel>
task::Task<Result<>> load_aggregate(const Rel& relation, std::vector<typename Rel::Parent*> parents,
                                    query::ModelQuery<typename Rel::Related> related, std::source_location location,
                                    aggregate::Aggregate aggregate, bool missing_only) {
    using K = typename Rel::Key;
    std::vector<typename Rel::Parent*> selected;
    for (auto* parent : parents) {
        if (!missing_only || !aggregate.is_loaded(relation.slot(*parent).aggregates())) selected.push_back(parent);
    }
    if (!selected.empty()) related = std::move(related).inherit_connection(selected.front()->connection_slot());
    Builder grouped = clauses::group_by_key(relation.body(std::move(related).builder().cast().at(location)),
                                            relation.related_key_column(), aggregate.select());
    auto keys = detail::distinct_keys(relation, selected);
    std::unordered_map<K, db::neutral::row::Row> rows;
    for (auto chunk : clauses::chunks(keys)) {
        Builder part = grouped.clone().filter(clauses::key_in(relation.related_key_column(), detail::bound_keys(chunk)));
        auto statement = part.statement(db::builder::execute::Operation::Select{std::move(part.query())}, location);
        auto fetched = co_await std::move(statement).fetch_all();
        if (!fetched) co_return std::unexpected(std::move(fetched).error());
        for (auto& row : *fetched) {
            auto key = row.template get<K>(clauses::kThroughKey);
            if (!key) co_return std::unexpected(std::move(key).error().at(location));
            rows.insert_or_assign(std::move(*key), std::move(row));
        }
    }
    for (auto* parent : selected) {
        const db::neutral::row::Row* row = nullptr;
        if (auto key = relation.parent_key(*parent)) {
            if (auto found = rows.find(*key); found != rows.end()) row = &found->second;
        }
        auto& state = relation.slot(*parent).aggregates();
        auto stored = row != nullptr ? aggregate.store(state, *row) : aggregate.store_empty(state);
        if (!stored) co_return std::unexpected(std::move(stored).error().at(location));
    }
    co_return Result<>{};
}

namespace detail {
/// Whether two requests load the same value: both counts, both existence checks, or column
/// aggregates of one kind and column name.
bool same_request(const aggregate::Aggregate& a, const aggregate::Aggregate& b) noexcept;
}  // namespace detail

/// An aggregate of a relation requested on a model query, loaded after its rows like an eager
/// load. Two requests of the same relation and aggregate are one.
template <class Rel>
class AggregateEntry final : public db::builder::EagerLoad, public query::EagerLoadOf<typename Rel::Parent> {
public:
    using Parent = typename Rel::Parent;

    AggregateEntry(const Rel& relation, query::ModelQuery<typename Rel::Related> related, aggregate::Aggregate aggregate)
        : relation_(&relation), related_(std::move(related)), aggregate_(std::move(aggregate)) {}

    task::Task<Result<>> load(std::vector<Parent>& models, std::source_location location) const override {
        std::vector<Parent*> parents;
        parents.reserve(models.size());
        for (auto& model : models) parents.push_back(&model);
        return load_aggregate(*relation_, std::move(parents), related_, location, aggregate_, false);
    }
    std::shared_ptr<const db::builder::EagerLoad> merge(const db::builder::EagerLoad& other) const override {
        const auto* same = dynamic_cast<const AggregateEntry*>(&other);
        if (same == nullptr || same->relation_->label() != relation_->label() ||
            !detail::same_request(same->aggregate_, aggregate_)) {
            return nullptr;
        }
        return std::make_shared<const AggregateEntry>(*same);
    }

private:
    const Rel* relation_;
    query::ModelQuery<typename Rel::Related> related_;
    aggregate::Aggregate aggregate_;
};

template <class P, class S, class PK>
std::shared_ptr<const db::builder::EagerLoad> Relation<P, S, PK>::aggregate_entry(aggregate::Aggregate aggregate) const {
    return std::make_shared<const AggregateEntry<Relation>>(*this, Related::query(), std::move(aggregate));
}

}  // namespace halvern::model::relation
