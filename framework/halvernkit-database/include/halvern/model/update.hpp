#pragma once

#include <halvern/db/builder.hpp>
#include <halvern/db/neutral/civil.hpp>
#include <halvern/error/error.hpp>
#include <halvern/hash.hpp>
#include <halvern/model/column.hpp>
#include <halvern/model/lifecycle/events.hpp>
#include <halvern/model/lifecycle/hooks.hpp>
#include <halvern/model/model.hpp>
#include <halvern/model/query.hpp>
#include <halvern/model/write/password_value.hpp>
#include <halvern/model/write/pending_values.hpp>
#include <halvern/task/task.hpp>

#include <concepts>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// Writing the changes of an existing model row: exactly the columns whose values differ from the
// instance's state before the change, with `updated_at` touched, by the key the instance had, and
// announced as `Updated`. Nothing is written or announced when no column differs.
namespace halvern::model::update {

/// Nothing differed, so nothing was written.
struct Unchanged {};
/// The row was written: the model as stored and what changed.
template <class M>
struct Written {
    M model;
    lifecycle::Changes<M> changes;
};
template <class M>
using Outcome = std::variant<Unchanged, Written<M>>;

namespace detail {
/// Now, cut to the connection's time precision.
[[nodiscard]] db::neutral::Timestamp now_for(const db::AnyConnection& connection);
/// Whether a write statement can run on the query as it is: no joins, orderings, limit or offset
/// and no condition holding a subquery.
[[nodiscard]] bool is_simple(const db::Select& select) noexcept;
/// The rows of `query` by their keys: a plain select of the key column aliased `halvern_key`
/// inside the derived table `halvern_keys`.
[[nodiscard]] db::builder::Builder keys_of(const db::builder::Builder& query, std::string_view table,
                                           std::string_view key_column);
/// `query` with its selection replaced by the plain select of `table`, filtered by key IN `keys`.
void restrict_to_keys(db::builder::Builder& query, std::string_view table, std::string_view key_column,
                      db::builder::Builder keys);
}  // namespace detail

/// Writes `working` over the row whose key is `key`: the columns that differ from `before` (after
/// the updating hook and the `updated_at` touch), plus those of `extra` that equal a change. The
/// working copy receives `updated_at` in place when a row is written.
template <class M>
task::Task<Result<Outcome<M>>> perform(M& working, KeyOf<M> key, M before, db::builder::Values extra,
                                       std::source_location location) {
    const auto& info = M::info();
    if (info.on_update) info.on_update(working, before);
    auto changes = lifecycle::Changes<M>::make(std::move(before), working);
    if (changes.is_empty()) co_return Outcome<M>(Unchanged{});

    auto hooked = co_await lifecycle::updating<M>(working);
    if (!hooked) co_return std::unexpected(std::move(hooked).error());
    if (changes.matches(working)) co_return Outcome<M>(Unchanged{});

    auto query = M::instance_query(working).at(location);
    std::optional<db::neutral::Timestamp> touched;
    if (info.updated_at && !changes.was_changed(working, info.updated_at->column)) {
        auto connection = query.builder().connection_choice().resolve(location);
        if (!connection) co_return std::unexpected(std::move(connection).error());
        touched = detail::now_for(*connection);
        info.updated_at->set(working, *touched);
    }
    changes = std::move(changes).with_after(working);

    db::builder::Values set = changes.assignments();
    if (touched) set = std::move(set).set(info.updated_at->column, db::builder::expr::Expr(*touched));
    // An extra assignment counts only where it writes what a change already does.
    for (auto& entry : extra.entries()) {
        const auto* column = entry.key.column();
        const auto* value = entry.value.template as<db::neutral::value::Value>();
        if (column == nullptr || column->named() == nullptr || value == nullptr) continue;
        for (const auto& change : changes.changes()) {
            if (change.column == *column->named() && change.new_ == *value) {
                set.insert(std::move(entry.key), std::move(entry.value));
                break;
            }
        }
    }

    auto statement = std::move(query).filter(where_key<M>(std::move(key))).builder().update(std::move(set), location);
    auto updated = co_await std::move(statement);
    if (!updated) co_return std::unexpected(std::move(updated).error());
    co_return Outcome<M>(Written<M>{working, std::move(changes)});
}

/// Dispatches `Updated` for a written row; nothing for an unchanged one.
template <class M>
task::Task<Result<>> announce(Outcome<M> outcome, std::source_location location) {
    auto* written = std::get_if<Written<M>>(&outcome);
    if (written == nullptr) co_return Result<>{};
    auto fired = lifecycle::fire(lifecycle::Updated<M>{std::move(written->model), std::move(written->changes)}, location);
    co_return co_await std::move(fired);
}

/// `perform` on a copy the caller already changed, then `announce`.
template <class M>
task::Task<Result<>> save_changes(M& working, KeyOf<M> key, M before, db::builder::Values extra,
                                  std::source_location location = std::source_location::current()) {
    auto write = perform<M>(working, std::move(key), std::move(before), std::move(extra), location);
    auto outcome = co_await std::move(write);
    if (!outcome) co_return std::unexpected(std::move(outcome).error());
    auto fired = announce<M>(std::move(*outcome), location);
    co_return co_await std::move(fired);
}

/// The query a write statement can run on: a simple one as it is; otherwise one that picks the
/// rows it would select by their keys, so the write touches exactly those rows.
template <class M>
query::ModelQuery<M> key_scoped(query::ModelQuery<M> query) {
    if (detail::is_simple(query.builder().query())) return query;
    const auto& info = M::info();
    auto keys = detail::keys_of(query.builder(), info.table, info.key.name);
    detail::restrict_to_keys(query.builder(), info.table, info.key.name, std::move(keys));
    return query;
}

/// The update of one model instance. A plain value moved through each builder step and consumed
/// when it runs; the instance must outlive the run, which holds it exclusively.
template <class M>
class Update {
public:
    using ModelStep = std::function<Result<>(M&)>;

    static Update make(M& target, std::source_location location = std::source_location::current()) {
        return Update(target, location);
    }

    /// Sets the column's value, replacing an earlier one.
    template <class T, class V>
        requires std::constructible_from<write::ValueSource<T>, V&&> && (!write::is_plain_for_hash<T, V>)
    Update set(Column<M, T> column, V&& value) && {
        values_.set(column, write::ValueSource<T>(std::forward<V>(value)));
        return std::move(*this);
    }
    /// A password column takes the plain password, hashed when the update runs.
    Update set(Column<M, hash::PasswordHash> column, const hash::Password& plain) && {
        values_.set(column, write::hashed_password(plain));
        return std::move(*this);
    }
    Update set(Column<M, hash::PasswordHash> column, std::string plain) && {
        values_.set(column, write::hashed_password(std::move(plain)));
        return std::move(*this);
    }
    /// Sets the columns an input carries (`input.write_values(values)`).
    template <class Input>
        requires requires(const Input& input, write::PendingValues<M>& values) { input.write_values(values); }
    Update fill(const Input& input) && {
        input.write_values(values_);
        return std::move(*this);
    }
    /// Appends a step that changes the working copy after the values are applied.
    Update with_step(ModelStep step) && {
        model_steps_.push_back(std::move(step));
        return std::move(*this);
    }
    /// Runs the update without lifecycle events.
    Update quietly() && {
        quiet_ = true;
        return std::move(*this);
    }

    /// Applies the values to the instance, writes the changed columns and announces `Updated`.
    /// Any failure before the write leaves the instance as it was.
    task::Task<Result<>> run() && {
        if (quiet_) return lifecycle::without_events(execute(std::move(*this)));
        return execute(std::move(*this));
    }

private:
    Update(M& target, std::source_location location) : target_(&target), location_(location) {}

    static task::Task<Result<>> execute(Update update) {
        M& target = *update.target_;
        const std::source_location location = update.location_;
        KeyOf<M> key = M::info().key.get(target);
        M working = target;
        auto resolve = std::move(update.values_).resolve();
        auto assignments = co_await std::move(resolve);
        if (!assignments) co_return std::unexpected(std::move(assignments).error());
        for (auto& assignment : *assignments) std::move(*assignment).apply(working);
        for (auto& step : update.model_steps_) {
            auto done = step(working);
            if (!done) co_return done;
        }
        auto write = perform<M>(working, std::move(key), M::fresh_copy(target), db::builder::Values{}, location);
        auto outcome = co_await std::move(write);
        if (!outcome) co_return std::unexpected(std::move(outcome).error());
        target = std::move(working);
        auto fired = announce<M>(std::move(*outcome), location);
        co_return co_await std::move(fired);
    }

    write::PendingValues<M> values_;
    std::vector<ModelStep> model_steps_;
    M* target_;
    std::source_location location_;
    bool quiet_ = false;
};

}  // namespace halvern::model::update
