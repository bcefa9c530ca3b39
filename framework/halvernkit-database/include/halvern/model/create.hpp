#pragma once

#include <halvern/error/error.hpp>
#include <halvern/hash.hpp>
#include <halvern/model/column.hpp>
#include <halvern/model/loaded/belongs_to.hpp>
#include <halvern/model/query/scope.hpp>
#include <halvern/model/write/password_value.hpp>
#include <halvern/model/write/pending_values.hpp>
#include <halvern/task/task.hpp>

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// The create builder: the column values of one new row of a model, written when the builder runs.
// Running it inserts the row, reads the stored row back, announces `Created` and returns the new
// model. A create that also makes a parent row, or carries steps that must succeed with the insert,
// runs in one transaction.
namespace halvern::model::create {

template <class M>
class Create;

namespace detail {
/// The parent model a belongs-to setter hands to its step after the insert; the lock is held only
/// to put it in or take it out.
template <class P>
struct ParentSlot {
    std::mutex mutex;
    std::optional<P> parent;  // guarded by mutex

    void put(P model) {
        std::lock_guard lock(mutex);
        parent = std::move(model);
    }
    std::optional<P> take() {
        std::lock_guard lock(mutex);
        return std::exchange(parent, std::nullopt);
    }
};

template <class M>
task::Task<Result<M>> run_create(Create<M> create);

template <class P>
task::Task<Result<std::int64_t>> create_parent(Create<P> parent, Column<P, std::int64_t> key,
                                               std::shared_ptr<ParentSlot<P>> slot) {
    auto made = co_await detail::run_create(std::move(parent));
    if (!made) co_return std::unexpected(std::move(made).error());
    std::int64_t value = key.get(*made);
    slot->put(std::move(*made));
    co_return value;
}
}  // namespace detail

/// The create of one row of M. A plain value moved through each builder step and consumed when it
/// runs; nothing touches the database before then.
template <class M>
class Create {
public:
    /// An async step with the new model, run after the insert.
    using Step = std::function<task::Task<Result<>>(const M&)>;
    /// A step that may change the new model, run after the first async steps.
    using ModelStep = std::function<Result<>(M&)>;

    /// An empty create on the model's connection, located at the caller.
    static Create make(std::source_location location = std::source_location::current()) {
        Create create;
        if (M::info().connection) create.parts_.connection.emplace(*M::info().connection);
        create.parts_.location = location;
        return create;
    }

    /// Sets the column's value, replacing an earlier one: a ready value of the field's type, or
    /// `ValueSource::pending` for one the write makes when it runs.
    template <class T, class V>
        requires std::constructible_from<write::ValueSource<T>, V&&> && (!write::is_plain_for_hash<T, V>)
    Create set(Column<M, T> column, V&& value) && {
        parts_.values.set(column, write::ValueSource<T>(std::forward<V>(value)));
        return std::move(*this);
    }
    /// A password column takes the plain password, which is hashed when the create runs.
    Create set(Column<M, hash::PasswordHash> column, const hash::Password& plain) && {
        parts_.values.set(column, write::hashed_password(plain));
        return std::move(*this);
    }
    Create set(Column<M, hash::PasswordHash> column, std::string plain) && {
        parts_.values.set(column, write::hashed_password(std::move(plain)));
        return std::move(*this);
    }
    /// Sets the columns an input carries (`input.write_values(values)`), including the names of
    /// the fields the request left out.
    template <class Input>
        requires requires(const Input& input, write::PendingValues<M>& values) { input.write_values(values); }
    Create fill(const Input& input) && {
        input.write_values(parts_.values);
        return std::move(*this);
    }

    /// The belongs-to setter with a stored parent: the foreign key takes the parent's key, and the
    /// new model's relation slot is loaded with the parent as long as the key still matches.
    template <class P>
    Create associate(Column<M, std::int64_t> foreign_key, Column<P, std::int64_t> parent_key, P parent,
                     loaded::BelongsTo<P> M::*relation, std::string_view label) && {
        auto slot = std::make_shared<detail::ParentSlot<P>>();
        parts_.values.set(foreign_key, write::ValueSource<std::int64_t>(parent_key.get(parent)));
        slot->put(std::move(parent));
        add_parent_step(foreign_key, parent_key, std::move(slot), relation, label);
        return std::move(*this);
    }
    /// The belongs-to setter with a parent to create first: its create runs when this one resolves
    /// its values, inside this create's transaction.
    template <class P>
    Create associate(Column<M, std::int64_t> foreign_key, Column<P, std::int64_t> parent_key, Create<P> parent,
                     loaded::BelongsTo<P> M::*relation, std::string_view label) && {
        auto slot = std::make_shared<detail::ParentSlot<P>>();
        parts_.values.set(
            foreign_key,
            write::ValueSource<std::int64_t>::pending(detail::create_parent(std::move(parent), parent_key, slot)), true);
        add_parent_step(foreign_key, parent_key, std::move(slot), relation, label);
        return std::move(*this);
    }

    /// Appends a step run with the new model after the insert, before the model steps.
    Create after_insert(Step step) && {
        parts_.first_steps.push_back(std::move(step));
        return std::move(*this);
    }
    /// Appends a step run with the new model after the model steps.
    Create after_steps(Step step) && {
        parts_.last_steps.push_back(std::move(step));
        return std::move(*this);
    }
    /// Runs the create without lifecycle events.
    Create quietly() && {
        parts_.quiet = true;
        return std::move(*this);
    }
    /// The values the row starts from, below the set values and the scope's.
    Create with_base(query::ModelScope base) && {
        parts_.base = std::move(base);
        return std::move(*this);
    }
    /// The values of the query or relation this create runs through, which win over set values;
    /// a read-only scope refuses the create.
    Create with_scope(query::ModelScope scope) && {
        parts_.scope = std::move(scope);
        return std::move(*this);
    }

    /// Runs the create: the new model as stored, with the relation slots its steps filled.
    task::Task<Result<M>> run() && { return detail::run_create(std::move(*this)); }

    const std::optional<std::string>& connection() const noexcept { return parts_.connection; }
    const std::source_location& location() const noexcept { return parts_.location; }
    const query::ModelScope& scope() const noexcept { return parts_.scope; }

private:
    Create() = default;

    template <class P>
    void add_parent_step(Column<M, std::int64_t> foreign_key, Column<P, std::int64_t> parent_key,
                         std::shared_ptr<detail::ParentSlot<P>> slot, loaded::BelongsTo<P> M::*relation,
                         std::string_view label) {
        parts_.model_steps.push_back([=](M& model) -> Result<> {
            auto parent = slot->take();
            if (!parent || foreign_key.get(model) != parent_key.get(*parent)) return Result<>{};
            std::vector<P> loaded;
            loaded.push_back(std::move(*parent));
            return (model.*relation).set_loaded(std::move(loaded), label);
        });
    }

public:
    // The builder's parts, read by the create's steps.
    struct Parts {
        query::ModelScope base;
        write::PendingValues<M> values;
        std::vector<Step> first_steps;
        std::vector<ModelStep> model_steps;
        std::vector<Step> last_steps;
        std::optional<std::string> connection;
        std::source_location location;
        query::ModelScope scope;
        bool quiet = false;
    };
    Parts into_parts() && { return std::move(parts_); }

private:
    Parts parts_;
};

}  // namespace halvern::model::create

#include <halvern/model/create/run.hpp>
