#pragma once

#include <halvern/db/builder/expr.hpp>
#include <halvern/db/diagnostics.hpp>
#include <halvern/db/neutral/transaction.hpp>
#include <halvern/error/error.hpp>
#include <halvern/model/create.hpp>
#include <halvern/model/query.hpp>
#include <halvern/model/query/scope.hpp>
#include <halvern/task/task.hpp>

#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <variant>

// Find-or-create: the row matching a condition, inserted when there is none. Other writers of the
// same rows may win the race to insert; the table's unique constraints then refuse this insert, and
// the row that won is read back and returned in place of the error.
namespace halvern::model::write {

/// Which way the row came: found, or inserted by this operation.
template <class M>
struct Outcome {
    struct Found {
        M model;
    };
    struct Inserted {
        M model;
    };
    std::variant<Found, Inserted> kind;

    bool was_inserted() const noexcept { return kind.index() == 1; }
    M into_model() && {
        if (auto* found = std::get_if<Found>(&kind)) return std::move(found->model);
        return std::move(std::get<Inserted>(kind).model);
    }
};

namespace detail {
/// Whether a column reference's qualifiers, joined with ".", name `table` (or are absent).
[[nodiscard]] bool names_table(const std::vector<std::string>& qualifiers, std::string_view table) noexcept;
}  // namespace detail

/// The column values a condition fixes for a new row of M: its equality and null-test pairs on
/// M's declared columns, bare or qualified by M's table; a later pair of a column wins.
template <class M>
query::ModelScope condition_attributes(const std::optional<db::builder::expr::Condition>& condition) {
    query::ModelScope attributes;
    if (!condition) return attributes;
    const auto& info = M::info();
    for (auto& pair : condition->equalities()) {
        if (!detail::names_table(pair.qualifiers, info.table)) continue;
        const auto* column = info.find_column(pair.name);
        if (column == nullptr) continue;
        attributes.set(column->column, std::move(pair.value));
    }
    return attributes;
}

/// Inserts through `create`; when a unique constraint refuses the row, the row `query` finds under
/// a shared lock is returned instead. Inside the task's open transaction the insert runs in a
/// savepoint, so a refused insert leaves that transaction usable.
template <class M>
task::Task<Result<Outcome<M>>> create_or_first(query::ModelQuery<M> query, create::Create<M> create) {
    auto connection = query::detail::connection_of(create.connection()).resolve(create.location());
    if (!connection) co_return std::unexpected(std::move(connection).error());

    Result<M> made = std::unexpected(error::Error::internal("the create didn't run"));
    if (connection->in_transaction()) {
        const std::source_location location = create.location();
        auto nested = db::run_in_transaction(
            *connection, [&create](const db::AnyTransaction&) { return std::move(create).run(); }, location);
        made = co_await std::move(nested);
    } else {
        auto direct = std::move(create).run();
        made = co_await std::move(direct);
    }
    if (made) co_return Outcome<M>{typename Outcome<M>::Inserted{std::move(*made)}};
    if (!db::diagnostics::is_unique_violation(made.error())) co_return std::unexpected(std::move(made).error());

    auto reread = std::move(query).lock(db::Lock::Strength::share, db::Lock::Wait::block).first();
    auto found = co_await std::move(reread);
    if (!found) co_return std::unexpected(std::move(found).error());
    if (!*found) co_return std::unexpected(std::move(made).error());
    co_return Outcome<M>{typename Outcome<M>::Found{std::move(**found)}};
}

/// The prepared find-or-create of M; nothing touches the database before it runs.
template <class M>
class FirstOrCreate {
public:
    FirstOrCreate(query::ModelQuery<M> query, create::Create<M> create, std::source_location location)
        : query_(std::move(query)), create_(std::move(create)), location_(location) {}

    /// The row found or inserted, and which.
    task::Task<Result<Outcome<M>>> outcome() && { return run_outcome(std::move(query_), std::move(create_), location_); }
    /// The model found or inserted.
    task::Task<Result<M>> run() && { return into_model(std::move(*this).outcome()); }

private:
    static task::Task<Result<Outcome<M>>> run_outcome(query::ModelQuery<M> query, create::Create<M> create,
                                                      std::source_location location) {
        auto first = query.first(location);
        auto found = co_await std::move(first);
        if (!found) co_return std::unexpected(std::move(found).error());
        if (*found) co_return Outcome<M>{typename Outcome<M>::Found{std::move(**found)}};
        auto insert = create_or_first<M>(std::move(query), std::move(create));
        co_return co_await std::move(insert);
    }
    static task::Task<Result<M>> into_model(task::Task<Result<Outcome<M>>> pending) {
        auto outcome = co_await std::move(pending);
        if (!outcome) co_return std::unexpected(std::move(outcome).error());
        co_return std::move(*outcome).into_model();
    }

    query::ModelQuery<M> query_;
    create::Create<M> create_;
    std::source_location location_;
};

/// Prepares the find-or-create of the row `condition` matches (any row without one): the create's
/// base values become the condition's attributes, under the values the create sets itself.
template <class M>
FirstOrCreate<M> first_or_create(std::optional<db::builder::expr::Condition> condition, create::Create<M> create,
                                 std::source_location location = std::source_location::current()) {
    create = std::move(create).with_base(condition_attributes<M>(condition));
    auto query = M::query().at(location).filter(std::move(condition));
    return FirstOrCreate<M>(std::move(query), std::move(create), location);
}

}  // namespace halvern::model::write
