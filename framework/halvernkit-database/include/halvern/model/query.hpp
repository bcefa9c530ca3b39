#pragma once

#include <halvern/db/builder.hpp>
#include <halvern/db/neutral/query.hpp>
#include <halvern/error/error.hpp>
#include <halvern/model/aggregate.hpp>
#include <halvern/model/model.hpp>
#include <halvern/model/model_not_found.hpp>
#include <halvern/model/query/scope.hpp>
#include <halvern/panic.hpp>
#include <halvern/task/task.hpp>

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The query of one model type: a query builder started on the model's table and connection, with
// the model's timestamps and table recorded, the relations to load with the rows, and the values a
// create through the query sets. Nothing runs until a read is awaited; reads decode rows into
// models and hand them to relation loading before returning them.
namespace halvern::model::query {

/// An eager load of a relation of M: fills the relation on fetched models. Entries of a model
/// query's eager list implement it beside `db::builder::EagerLoad`.
template <class M>
class EagerLoadOf {
public:
    virtual ~EagerLoadOf() = default;
    /// Loads the relation for every model of `models`; the caller owns them while this runs.
    virtual task::Task<Result<>> load(std::vector<M>& models, std::source_location location) const = 0;
};

/// Runs every eager load of `eager`, in order, over `models`; stops at the first error.
template <class M>
task::Task<Result<>> load_relations(std::vector<M>& models, std::vector<std::shared_ptr<const db::builder::EagerLoad>> eager,
                                    std::source_location location) {
    for (const auto& entry : eager) {
        const auto* loader = dynamic_cast<const EagerLoadOf<M>*>(entry.get());
        if (loader == nullptr) {
            halvern::panic(fmt::format("an eager load of a `{}` query doesn't load `{}` relations", M::info().name,
                                       M::info().name),
                           location);
        }
        auto loaded = co_await loader->load(models, location);
        if (!loaded) co_return std::unexpected(std::move(loaded).error().at(location));
    }
    co_return Result<>{};
}

namespace detail {
/// Puts `table.*` first in the select list.
void select_own_columns(db::Select& select, std::string_view table);
/// The not-found error of a model named `model`.
error::Error not_found(std::string_view model, std::optional<std::string> key = std::nullopt,
                       std::source_location location = std::source_location::current());
/// The named connection, or the default one for none.
db::builder::ConnectionChoice connection_of(std::optional<std::string_view> connection);
/// The timestamp columns of M's descriptor.
template <class M>
db::builder::model::Timestamps timestamps_of() {
    const auto& info = M::info();
    db::builder::model::Timestamps timestamps;
    if (info.created_at) timestamps.created_at.emplace(info.created_at->column);
    if (info.updated_at) timestamps.updated_at.emplace(info.updated_at->column);
    return timestamps;
}

template <class M>
task::Task<Result<std::optional<M>>> run_first(db::AnyQuery statement,
                                               std::vector<std::shared_ptr<const db::builder::EagerLoad>> eager,
                                               std::source_location location) {
    auto found = co_await std::move(statement).template fetch_optional_as<M>();
    if (!found) co_return std::unexpected(std::move(found).error());
    if (eager.empty()) co_return std::move(*found);
    std::vector<M> models;
    if (*found) models.push_back(std::move(**found));
    auto loaded = co_await load_relations<M>(models, std::move(eager), location);
    if (!loaded) co_return std::unexpected(std::move(loaded).error());
    if (models.empty()) co_return std::optional<M>();
    co_return std::optional<M>(std::move(models.front()));
}

template <class M>
task::Task<Result<std::vector<M>>> run_get(db::AnyQuery statement,
                                           std::vector<std::shared_ptr<const db::builder::EagerLoad>> eager,
                                           std::source_location location) {
    auto models = co_await std::move(statement).template fetch_all_as<M>();
    if (!models) co_return std::unexpected(std::move(models).error());
    if (eager.empty()) co_return std::move(*models);
    auto loaded = co_await load_relations<M>(*models, std::move(eager), location);
    if (!loaded) co_return std::unexpected(std::move(loaded).error());
    co_return std::move(*models);
}

template <class M>
task::Task<Result<M>> require_found(task::Task<Result<std::optional<M>>> first) {
    auto found = co_await std::move(first);
    if (!found) co_return std::unexpected(std::move(found).error());
    if (!*found) co_return std::unexpected(not_found(M::info().name));
    co_return std::move(**found);
}
}  // namespace detail

/// The query of the model type M. Clause methods take the query by value and return it.
template <class M>
class ModelQuery {
public:
    using Builder = db::builder::Builder;

    /// The model's table on its connection (the default one when it names none), no clauses.
    static ModelQuery make() {
        const auto& info = M::info();
        Builder builder = Builder::make(detail::connection_of(info.connection), db::builder::expr::Source::table(info.table));
        return ModelQuery(std::move(builder).for_model(std::string(info.table), detail::timestamps_of<M>()));
    }
    /// `make`, on the connection `model` was read from when it remembers one. Adds no condition.
    static ModelQuery for_instance(const M& model) {
        ModelQuery query = make();
        if (const auto& slot = model.connection_slot()) query.builder_ = std::move(query.builder_).connection(std::string(*slot));
        return query;
    }
    /// `for_instance` restricted to the instance's key.
    static ModelQuery for_key(const M& model) {
        return for_instance(model).filter(where_key<M>(M::info().key.get(model)));
    }

    // Settings and clauses, as the builder's.
    ModelQuery at(std::source_location location) && { return with_builder(std::move(builder_).at(location)); }
    ModelQuery connection(std::string name) && { return with_builder(std::move(builder_).connection(std::move(name))); }
    ModelQuery write(bool write = true) && { return with_builder(std::move(builder_).write(write)); }
    /// Takes the connection a related instance remembers while this query names none.
    ModelQuery inherit_connection(const ConnectionSlot& connection) && {
        if (connection && std::holds_alternative<db::builder::ConnectionChoice::Default>(builder_.connection_choice().kind)) {
            builder_ = std::move(builder_).connection(std::string(*connection));
        }
        return std::move(*this);
    }
    // The commonest clauses change the select in place: a round trip through the builder's own
    // clause method moves the whole select twice more.
    /// Conditions are combined with AND in the order added.
    ModelQuery filter(db::builder::expr::Condition condition) && {
        builder_.query().filter.push_back(std::move(condition));
        return std::move(*this);
    }
    ModelQuery filter(std::optional<db::builder::expr::Condition> condition) && {
        if (condition) builder_.query().filter.push_back(std::move(*condition));
        return std::move(*this);
    }
    ModelQuery order_by(db::builder::expr::Order order) && {
        builder_.query().order_by.push_back(std::move(order));
        return std::move(*this);
    }
    ModelQuery order_by(std::string_view column) && { return with_builder(std::move(builder_).order_by(column)); }
    ModelQuery join(std::string_view table, db::builder::expr::Condition on) && {
        return with_builder(std::move(builder_).join(table, std::move(on)));
    }
    ModelQuery limit(std::uint64_t count) && {
        builder_.query().limit = count;
        return std::move(*this);
    }
    ModelQuery lock(db::Lock::Strength strength, db::Lock::Wait wait) && {
        return with_builder(std::move(builder_).lock(strength, wait));
    }
    ModelQuery select(std::vector<db::builder::expr::Selection> columns) && {
        return with_builder(std::move(builder_).select(std::move(columns)));
    }
    /// Puts the model's `table.*` first in the select list, before anything already selected.
    ModelQuery select_own_columns() && {
        detail::select_own_columns(builder_.query(), M::info().table);
        return std::move(*this);
    }
    /// Offers an eager-load entry to the list (a relation asked for twice stays one entry).
    ModelQuery eager_load(std::shared_ptr<const db::builder::EagerLoad> entry) && {
        return with_builder(std::move(builder_).eager_load(std::move(entry)));
    }
    /// Loads `relation` (a relation descriptor of M) onto the fetched models; `constrain`, when
    /// given, narrows the related query first.
    template <class Rel>
    ModelQuery with(const Rel& relation) && {
        return std::move(*this).eager_load(relation.eager_entry());
    }
    template <class Rel, class Constrain>
    ModelQuery with(const Rel& relation, Constrain&& constrain) && {
        return std::move(*this).eager_load(relation.eager_entry(std::forward<Constrain>(constrain)));
    }
    /// Loads the number of related rows of `relation`, whether any exists, or the aggregate of a
    /// related column, onto each fetched model's slot.
    template <class Rel>
    ModelQuery with_count(const Rel& relation) && {
        return std::move(*this).eager_load(relation.aggregate_entry(aggregate::Aggregate::count()));
    }
    template <class Rel>
    ModelQuery with_exists(const Rel& relation) && {
        return std::move(*this).eager_load(relation.aggregate_entry(aggregate::Aggregate::exists()));
    }
    template <class Rel, class R, class T>
    ModelQuery with_aggregate(const Rel& relation, aggregate::AggregateKind kind, const Column<R, T>& column) && {
        return std::move(*this).eager_load(relation.aggregate_entry(aggregate::Aggregate::of(kind, column)));
    }
    /// The query with `step` applied to its builder (the clauses relations add).
    template <class Step>
    ModelQuery map_builder(Step&& step) && {
        return with_builder(std::forward<Step>(step)(std::move(builder_)));
    }
    template <class Step>
    ModelQuery map_builder(Step&& step) const& {
        return ModelQuery(*this).map_builder(std::forward<Step>(step));
    }
    template <class T, class Step>
    ModelQuery when_some(std::optional<T> value, Step&& step) && {
        if (!value) return std::move(*this);
        return std::forward<Step>(step)(std::move(*this), std::move(*value));
    }

    // Reads. Each runs one statement when awaited; a copy of a borrowed query runs.
    /// The first model (the statement limited to one row), or none.
    task::Task<Result<std::optional<M>>> first(std::source_location caller = std::source_location::current()) && {
        auto location = builder_.location().value_or(caller);
        auto eager = builder_.eager_loads();
        Builder plain = std::move(builder_).cast();
        plain.query().limit = 1;
        return detail::run_first<M>(statement(std::move(plain), location), std::move(eager), location);
    }
    task::Task<Result<std::optional<M>>> first(std::source_location caller = std::source_location::current()) const& {
        return ModelQuery(*this).first(caller);
    }
    /// The first model, or `ModelNotFound`.
    task::Task<Result<M>> first_or_fail(std::source_location caller = std::source_location::current()) && {
        return detail::require_found<M>(std::move(*this).first(caller));
    }
    task::Task<Result<M>> first_or_fail(std::source_location caller = std::source_location::current()) const& {
        return ModelQuery(*this).first_or_fail(caller);
    }
    /// The model whose key is `key`, or none.
    task::Task<Result<std::optional<M>>> find(KeyOf<M> key, std::source_location caller = std::source_location::current()) && {
        return std::move(*this).filter(where_key<M>(std::move(key))).first(caller);
    }
    /// Every model, in row order.
    task::Task<Result<std::vector<M>>> get(std::source_location caller = std::source_location::current()) const& {
        auto location = builder_.location().value_or(caller);
        return detail::run_get<M>(statement(builder_.cast(), location), builder_.eager_loads(), location);
    }
    /// The same, moving the select instead of copying it.
    task::Task<Result<std::vector<M>>> get(std::source_location caller = std::source_location::current()) && {
        auto location = builder_.location().value_or(caller);
        auto eager = builder_.eager_loads();
        return detail::run_get<M>(statement(std::move(builder_).cast(), location), std::move(eager), location);
    }

    const Builder& builder() const& noexcept { return builder_; }
    /// The builder, for changes the clause methods don't offer (a write's key scoping).
    Builder& builder() & noexcept { return builder_; }
    Builder builder() && { return std::move(builder_); }
    const ModelScope& values() const noexcept { return values_; }
    ModelScope& values() noexcept { return values_; }

private:
    explicit ModelQuery(Builder builder) : builder_(std::move(builder)) {}
    ModelQuery with_builder(Builder builder) {
        builder_ = std::move(builder);
        return std::move(*this);
    }
    /// The select statement of a plain builder with the model's columns first.
    static db::AnyQuery statement(Builder plain, std::source_location location) {
        detail::select_own_columns(plain.query(), M::info().table);
        auto target = plain.target(location);
        return Builder::compile_statement(std::move(target), db::builder::execute::Operation::Select{std::move(plain.query())});
    }

    Builder builder_;
    ModelScope values_;
};

}  // namespace halvern::model::query
