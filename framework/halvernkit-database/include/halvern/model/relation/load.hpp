#pragma once

#include <halvern/db/builder.hpp>
#include <halvern/db/builder/execute.hpp>
#include <halvern/db/neutral/row.hpp>
#include <halvern/error/error.hpp>
#include <halvern/model/query.hpp>
#include <halvern/model/relation/clauses.hpp>
#include <halvern/model/relation/relation.hpp>
#include <halvern/panic.hpp>
#include <halvern/task/task.hpp>

#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// Eager loading: a relation loaded for a whole list of parents at once, one statement per
// thousand distinct parent keys, the rows matched back to their parents by the key selected
// beside them, and the related query's own eager loads run once over every fetched model.
namespace halvern::model::relation {

namespace detail {

/// A related model and the parent key its row was fetched for.
template <class R, class K>
struct Keyed {
    R model;
    K key;

    static Result<Keyed> from_row(const db::neutral::row::Row& row) { return read(row); }
    static Result<Keyed> from_row(db::neutral::row::Row&& row) { return read(row); }
    template <class Row>
    static Result<Keyed> read(Row& row) {
        auto key = row.template get<K>(clauses::kThroughKey);
        if (!key) return std::unexpected(std::move(key).error());
        auto model = db::neutral::row::FromRow<R>::from_row(std::forward<Row>(row));
        if (!model) return std::unexpected(std::move(model).error());
        return Keyed{std::move(*model), std::move(*key)};
    }
    void set_connection(std::shared_ptr<const std::string> connection) { model.set_connection(std::move(connection)); }
};

/// The parents' present keys, in parent order, each once.
template <class Rel>
std::vector<typename Rel::Key> distinct_keys(const Rel& relation, const std::vector<typename Rel::Parent*>& parents) {
    std::vector<typename Rel::Key> keys;
    std::unordered_set<typename Rel::Key> seen;
    for (const auto* parent : parents) {
        auto key = relation.parent_key(*parent);
        if (key && seen.insert(*key).second) keys.push_back(std::move(*key));
    }
    return keys;
}

template <class K>
std::vector<db::neutral::value::Value> bound_keys(std::span<const K> keys) {
    std::vector<db::neutral::value::Value> out;
    out.reserve(keys.size());
    for (const K& key : keys) out.emplace_back(key);
    return out;
}

/// The related query's statement builder: without eager loads, the related table's columns
/// first and the matched key as `halvern_through_key`, at `location`.
template <class Rel>
Builder keyed_select(const Rel& relation, Builder related, std::source_location location) {
    Builder plain = std::move(related).cast().at(location);
    query::detail::select_own_columns(plain.query(), Rel::Related::info().table);
    plain.query().columns.emplace_back(relation.related_key_column(), std::string(clauses::kThroughKey));
    return plain;
}

[[noreturn]] void uncounted_key(std::source_location location);

}  // namespace detail

/// Loads `relation` for `parents` with the related query `related`: fetches the related rows of
/// every distinct parent key in chunks (ranked per parent when the query is limited or offset),
/// runs the related query's own eager loads over all of them, then fills each parent's slot
/// with the models of its key (a clone for each parent but the last of a key). A statement,
/// decoding or slot error ends the load with that error.
template <class Rel>
task::Task<Result<>> eager_load(const Rel& relation, std::vector<typename Rel::Parent*> parents,
                                query::ModelQuery<typename Rel::Related> related, std::source_location location) {
    using R = typename Rel::Related;
    using K = typename Rel::Key;
    auto keys = detail::distinct_keys(relation, parents);
    if (!parents.empty()) related = std::move(related).inherit_connection(parents.front()->connection_slot());
    auto nested = related.builder().eager_loads();
    Builder select = detail::keyed_select(relation, relation.body(std::move(related).builder()), location);
    const bool ranked = select.query().limit || select.query().offset;

    std::vector<R> models;
    std::vector<K> model_keys;
    for (auto chunk : clauses::chunks(keys)) {
        Builder part = select.clone().filter(clauses::key_in(relation.related_key_column(), detail::bound_keys(chunk)));
        if (ranked) {
            part = clauses::rank_per_parent(std::move(part), relation.related_key_column(),
                                            expr::Order(R::info().key.expr()));
        }
        auto statement = part.statement(db::builder::execute::Operation::Select{std::move(part.query())}, location);
        auto rows = co_await std::move(statement).template fetch_all_as<detail::Keyed<R, K>>();
        if (!rows) co_return std::unexpected(std::move(rows).error());
        for (auto& row : *rows) {
            models.push_back(std::move(row.model));
            model_keys.push_back(std::move(row.key));
        }
    }
    if (!nested.empty() && !models.empty()) {
        auto loaded = co_await query::load_relations<R>(models, std::move(nested), location);
        if (!loaded) co_return std::unexpected(std::move(loaded).error());
    }

    std::unordered_map<K, std::vector<R>> by_key;
    for (std::size_t i = 0; i < models.size(); ++i) by_key[model_keys[i]].push_back(std::move(models[i]));
    std::unordered_map<K, std::size_t> holders;
    for (const auto* parent : parents) {
        if (auto key = relation.parent_key(*parent)) ++holders[*key];
    }
    for (auto* parent : parents) {
        std::vector<R> matched;
        if (auto key = relation.parent_key(*parent)) {
            auto count = holders.find(*key);
            if (count == holders.end() || count->second == 0) detail::uncounted_key(location);
            if (auto found = by_key.find(*key); found != by_key.end()) {
                matched = --count->second > 0 ? found->second : std::move(found->second);
            } else {
                --count->second;
            }
        }
        auto stored = relation.attach(*parent, std::move(matched));
        if (!stored) co_return std::unexpected(std::move(stored).error().at(location));
    }
    co_return Result<>{};
}

/// `eager_load` for the parents whose slot isn't loaded yet, then the related query's own eager
/// loads over the related models of every parent, loaded before or now.
template <class Rel>
task::Task<Result<>> eager_load_missing(const Rel& relation, std::vector<typename Rel::Parent*> parents,
                                        query::ModelQuery<typename Rel::Related> related, std::source_location location) {
    using R = typename Rel::Related;
    auto nested = related.builder().eager_loads();
    auto stripped = std::move(related).map_builder([](Builder builder) {
        auto table = builder.model_table();
        auto timestamps = builder.timestamps();
        Builder plain = std::move(builder).cast();
        return table ? std::move(plain).for_model(*table, std::move(timestamps)) : plain;
    });
    std::vector<typename Rel::Parent*> missing;
    for (auto* parent : parents) {
        if (!relation.slot(*parent).is_loaded()) missing.push_back(parent);
    }
    if (!missing.empty()) {
        auto loaded = co_await eager_load(relation, std::move(missing), std::move(stripped), location);
        if (!loaded) co_return std::unexpected(std::move(loaded).error());
    }
    if (nested.empty()) co_return Result<>{};
    // The nested loads run over the related models gathered from the slots, moved out and back.
    std::vector<R*> places;
    for (auto* parent : parents) {
        if (auto held = relation.slot(*parent).loaded_mut()) places.insert(places.end(), held->begin(), held->end());
    }
    std::vector<R> gathered;
    gathered.reserve(places.size());
    for (R* place : places) gathered.push_back(std::move(*place));
    auto loaded = co_await query::load_relations<R>(gathered, std::move(nested), location);
    for (std::size_t i = 0; i < places.size(); ++i) *places[i] = std::move(gathered[i]);
    if (!loaded) co_return std::unexpected(std::move(loaded).error());
    co_return Result<>{};
}

/// One requested relation on a model query: the relation and the related query that loads it
/// (`constrained` when the caller narrowed it). Shared between a query and its copies.
template <class Rel>
class EagerEntry final : public db::builder::EagerLoad, public query::EagerLoadOf<typename Rel::Parent> {
public:
    using Parent = typename Rel::Parent;
    using Related = typename Rel::Related;

    EagerEntry(const Rel& relation, query::ModelQuery<Related> related, bool constrained)
        : relation_(&relation), related_(std::move(related)), constrained_(constrained) {}

    task::Task<Result<>> load(std::vector<Parent>& models, std::source_location location) const override {
        return eager_load(*relation_, pointers(models), related_, location);
    }
    task::Task<Result<>> load_missing(std::vector<Parent>& models, std::source_location location) const {
        return eager_load_missing(*relation_, pointers(models), related_, location);
    }

    /// The entry of both requests when `other` asks for the same relation: a constrained query
    /// wins over a plain one (the later of two of a kind), and the nested loads of both are kept,
    /// this entry's first.
    std::shared_ptr<const db::builder::EagerLoad> merge(const db::builder::EagerLoad& other) const override {
        const auto* same = dynamic_cast<const EagerEntry*>(&other);
        if (same == nullptr || same->relation_->label() != relation_->label()) return nullptr;
        const bool take_new = same->constrained_ || !constrained_;
        auto merged = (take_new ? same->related_ : related_).map_builder([&](Builder chosen) {
            auto table = chosen.model_table();
            auto timestamps = chosen.timestamps();
            Builder plain = std::move(chosen).cast();
            if (table) plain = std::move(plain).for_model(*table, std::move(timestamps));
            for (const auto& entry : related_.builder().eager_loads()) plain = std::move(plain).eager_load(entry);
            for (const auto& entry : same->related_.builder().eager_loads()) plain = std::move(plain).eager_load(entry);
            return plain;
        });
        return std::make_shared<const EagerEntry>(*relation_, std::move(merged), constrained_ || same->constrained_);
    }

    const Rel& relation() const noexcept { return *relation_; }
    const query::ModelQuery<Related>& related() const noexcept { return related_; }
    bool constrained() const noexcept { return constrained_; }

private:
    static std::vector<Parent*> pointers(std::vector<Parent>& models) {
        std::vector<Parent*> out;
        out.reserve(models.size());
        for (auto& model : models) out.push_back(&model);
        return out;
    }

    const Rel* relation_;
    query::ModelQuery<Related> related_;
    bool constrained_;
};

template <class P, class S, class PK>
std::shared_ptr<const db::builder::EagerLoad> Relation<P, S, PK>::eager_entry() const {
    return std::make_shared<const EagerEntry<Relation>>(*this, Related::query(), false);
}
template <class P, class S, class PK>
template <class Constrain>
std::shared_ptr<const db::builder::EagerLoad> Relation<P, S, PK>::eager_entry(Constrain&& constrain) const {
    return std::make_shared<const EagerEntry<Relation>>(*this, std::forward<Constrain>(constrain)(Related::query()), true);
}

}  // namespace halvern::model::relation
