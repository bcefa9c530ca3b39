#pragma once

// Running a create: included by <halvern/model/create.hpp>.

#include <halvern/db/backend/dialect.hpp>
#include <halvern/db/builder.hpp>
#include <halvern/db/builder/execute.hpp>
#include <halvern/db/neutral/row.hpp>
#include <halvern/db/neutral/transaction.hpp>
#include <halvern/model/create.hpp>
#include <halvern/model/lifecycle/events.hpp>
#include <halvern/model/lifecycle/hooks.hpp>
#include <halvern/model/model.hpp>
#include <halvern/model/query.hpp>
#include <halvern/panic.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::model::create {

namespace detail {

/// How a dialect inserts a new row and gets it back.
enum class InsertPlan : std::uint8_t {
    /// INSERT ... RETURNING every column.
    returning_row,
    /// A plain INSERT, then a select by the key the row sets.
    insert_then_read,
    /// An INSERT that returns the generated key, then a select by that key.
    insert_key_then_read,
};
[[nodiscard]] InsertPlan insert_plan(db::backend::Dialect dialect, bool row_sets_key) noexcept;

/// One column a create must set and doesn't.
struct MissingColumn {
    std::string_view column;
    std::span<const std::string_view> relations;
};
/// "can't create a `{model}` without {columns}", and the hint about the left-out `Sometimes`
/// fields that name a missing column (`left_out` holds only those, in their order).
[[nodiscard]] std::string missing_columns_message(std::string_view model, std::span<const MissingColumn> missing,
                                                  std::span<const std::string> left_out);
[[nodiscard]] error::Error cant_read_back(std::string_view model, std::source_location location);
[[nodiscard]] error::Error create_lost(std::source_location location);

/// The select of the row whose key is `key`, over the query's table and columns, limited to one.
[[nodiscard]] db::builder::Builder read_back_query(db::builder::Builder query, std::string_view table,
                                                   std::string_view key_column, db::builder::expr::Expr key);

/// The row decoded into M, remembering the connection it came from.
template <class M>
Result<M> decode(const db::neutral::row::Row& row, const db::AnyConnection& connection) {
    auto model = M::from_row(row);
    if (!model) return model;
    model->set_connection(std::make_shared<const std::string>(connection.name()));
    return model;
}

/// The columns of `row` a create of M must set and doesn't, in column order.
template <class M>
std::vector<MissingColumn> missing_columns(const db::builder::Values& row) {
    const auto& info = M::info();
    const bool key_supplied = M::key_strategy() == KeyStrategy::supplied;
    std::vector<MissingColumn> missing;
    for (const auto& column : info.columns) {
        const bool required = column.required || (key_supplied && column.column == info.key.name);
        if (required && row.get(column.column) == nullptr) missing.push_back({column.column, column.relations});
    }
    return missing;
}

template <class M>
Result<> check_required(const db::builder::Values& row, std::span<const std::string> left_out,
                        std::source_location location) {
    auto missing = missing_columns<M>(row);
    if (missing.empty()) return Result<>{};
    std::vector<std::string> hinted;
    for (const std::string& field : left_out) {
        for (const auto& column : missing) {
            if (column.column == field) hinted.push_back(field);
        }
    }
    return std::unexpected(error::Error::msg(missing_columns_message(M::info().name, missing, hinted)).at(location));
}

/// The stored row as M: the insert and its read-back, by the dialect's plan.
template <class M>
task::Task<Result<M>> insert_and_read(db::builder::Values row, std::optional<std::string> connection,
                                      std::source_location location) {
    const auto& info = M::info();
    auto query = M::query().at(location);
    if (connection) query = std::move(query).connection(*connection);
    db::builder::Builder builder = std::move(query).select_own_columns().builder();
    auto resolved = builder.connection_choice().resolve(location);
    if (!resolved) co_return std::unexpected(std::move(resolved).error());
    const db::AnyConnection handle = *resolved;
    const auto dialect = static_cast<db::backend::Dialect>(handle.dialect());
    const db::builder::expr::Expr* row_key = row.get(info.key.name);
    std::optional<db::builder::expr::Expr> key;
    if (row_key != nullptr) key.emplace(*row_key);

    switch (insert_plan(dialect, key.has_value())) {
        case InsertPlan::returning_row: {
            auto insert = std::move(builder).insert_returning_row(db::builder::execute::single_row(std::move(row)), location);
            auto stored = co_await std::move(insert);
            if (!stored) co_return std::unexpected(std::move(stored).error());
            co_return decode<M>(*stored, handle);
        }
        case InsertPlan::insert_then_read: {
            auto insert = builder.clone().insert(std::move(row), location);
            auto inserted = co_await std::move(insert);
            if (!inserted) co_return std::unexpected(std::move(inserted).error());
            break;
        }
        case InsertPlan::insert_key_then_read: {
            auto insert = builder.clone().insert_returning(db::builder::execute::single_row(std::move(row)),
                                                           std::string(info.key.name), location);
            auto made = co_await std::move(insert);
            if (!made) co_return std::unexpected(std::move(made).error());
            key.emplace(db::neutral::value::Value(*made));
            break;
        }
    }
    auto read = read_back_query(std::move(builder), info.table, info.key.name, std::move(*key));
    auto select = read.statement(db::builder::execute::Operation::Select{std::move(read.query())}, location).fetch_optional();
    auto found = co_await std::move(select);
    if (!found) co_return std::unexpected(std::move(found).error());
    if (!*found) co_return std::unexpected(cant_read_back(info.name, location));
    co_return decode<M>(**found, handle);
}

template <class M>
task::Task<Result<>> run_steps(std::vector<typename Create<M>::Step>& steps, const M& model) {
    for (auto& step : steps) {
        auto done = co_await step(model);
        if (!done) co_return done;
    }
    co_return Result<>{};
}

/// The create without a transaction of its own: row, hook, timestamps and required columns,
/// insert and read-back, `Created`, then the steps.
template <class M>
task::Task<Result<M>> run_direct(typename Create<M>::Parts parts) {
    const auto& info = M::info();
    std::vector<std::string> left_out = parts.values.take_left_out();

    auto scope_values = parts.scope.writable_values(parts.location);
    if (!scope_values) co_return std::unexpected(std::move(scope_values).error());
    // Scope values win, so set values under them never start (a parent create among them never runs).
    parts.values.remove_where([&](std::string_view column) { return parts.scope.contains(column); });
    db::builder::Values row = parts.base.to_values();
    auto assignments = co_await std::move(parts.values).resolve();
    if (!assignments) co_return std::unexpected(std::move(assignments).error());
    for (auto& assignment : *assignments) std::move(*assignment).write_into(row);
    for (const auto& entry : *scope_values) row = std::move(row).set(entry.column, entry.value);

    auto hooked = co_await lifecycle::creating<M>(row);
    if (!hooked) co_return std::unexpected(std::move(hooked).error());

    std::vector<db::builder::Values> rows = db::builder::execute::single_row(std::move(row));
    query::detail::timestamps_of<M>().touch_insert(rows, info.table);
    row = std::move(rows.front());
    auto required = check_required<M>(row, left_out, parts.location);
    if (!required) co_return std::unexpected(std::move(required).error());
    if constexpr (requires { M::generated_key(); }) {
        if (M::key_strategy() == KeyStrategy::generated && row.get(info.key.name) == nullptr) {
            row = std::move(row).set(info.key.name, db::builder::expr::Expr(M::generated_key()));
        }
    }

    auto insert = insert_and_read<M>(std::move(row), parts.connection, parts.location);
    auto stored = co_await std::move(insert);
    if (!stored) co_return stored;
    M model = std::move(*stored);
    auto announce = lifecycle::fire(lifecycle::Created<M>{model}, parts.location);
    auto announced = co_await std::move(announce);
    if (!announced) co_return std::unexpected(std::move(announced).error());

    auto first = co_await run_steps<M>(parts.first_steps, model);
    if (!first) co_return std::unexpected(std::move(first).error());
    for (auto& step : parts.model_steps) {
        auto done = step(model);
        if (!done) co_return std::unexpected(std::move(done).error().at(parts.location));
    }
    auto last = co_await run_steps<M>(parts.last_steps, model);
    if (!last) co_return std::unexpected(std::move(last).error());
    co_return model;
}

template <class M>
task::Task<Result<M>> run_quiet_or_not(typename Create<M>::Parts parts) {
    if (parts.quiet) return lifecycle::without_events(run_direct<M>(std::move(parts)));
    return run_direct<M>(std::move(parts));
}

template <class M>
task::Task<Result<>> create_into(typename Create<M>::Parts parts, std::optional<M>& holder) {
    auto create = run_quiet_or_not<M>(std::move(parts));
    auto made = co_await std::move(create);
    if (!made) co_return std::unexpected(std::move(made).error());
    holder.emplace(std::move(*made));
    co_return Result<>{};
}

/// The create as the body of a transaction on its connection: every statement of it, the parent's
/// create and the steps included, commits or rolls back together.
template <class M>
task::Task<Result<M>> run_in_transaction(typename Create<M>::Parts parts) {
    const std::source_location location = parts.location;
    auto connection = query::detail::connection_of(parts.connection).resolve(location);
    if (!connection) co_return std::unexpected(std::move(connection).error());
    std::optional<M> holder;
    auto transaction = db::run_in_transaction(
        *connection,
        [&parts, &holder](const db::AnyTransaction&) { return create_into<M>(std::move(parts), holder); }, location);
    auto done = co_await std::move(transaction);
    if (!done) co_return std::unexpected(std::move(done).error());
    if (!holder) co_return std::unexpected(create_lost(location));
    co_return std::move(*holder);
}

template <class M>
task::Task<Result<M>> run_create(Create<M> create) {
    auto parts = std::move(create).into_parts();
    const bool needs_transaction =
        parts.values.creates_record_outside([&](std::string_view column) { return parts.scope.contains(column); }) ||
        !parts.first_steps.empty() || !parts.last_steps.empty();
    if (needs_transaction) return run_in_transaction<M>(std::move(parts));
    return run_quiet_or_not<M>(std::move(parts));
}

}  // namespace detail

}  // namespace halvern::model::create
